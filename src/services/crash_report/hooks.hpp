// The two checks every report and breadcrumb passes on its way out, whatever produced it: the
// on/off switch, the scrubbing of paths (every project root the program remembers "<project>",
// the home folder "~", other absolute paths "<path>") and the reduction of the user to the install
// id. They read `CRASH_REPORTING_ACTIVE`, the remembered roots and `INSTALL_ID` afresh each time,
// so switching reporting off stops the very next report. Any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::services::crash_report {

// The report as it may leave, or none to drop it. `home` is the home folder found at start
// (empty when unknown).
std::optional<nlohmann::json> before_send_hook(nlohmann::json event, const std::string& home);
// The breadcrumb as it may be kept, or none to drop it.
std::optional<nlohmann::json> before_breadcrumb_hook(nlohmann::json breadcrumb, const std::string& home);

}  // namespace kestrune::services::crash_report

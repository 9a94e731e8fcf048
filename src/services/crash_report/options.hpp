// What the crash-report client is created with: the service address (the "SENTRY_DSN" setting,
// else this build's own address, which is empty unless the build sets KESTRUNE_CRASH_REPORT_DSN),
// the release name, and the hooks bound to the home folder found at start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/crash_report/client.hpp"
#include "services/crash_report/dsn.hpp"

namespace kestrune::services::crash_report {

inline constexpr std::string_view kDsnVariable = "SENTRY_DSN";

// "kestrune@<version>", built once.
const std::string& release_name();

// The address text in use: "SENTRY_DSN" when set, valid UTF-8 and not empty, else the build's.
std::string service_address_text();
// The parsed address; none (nothing is sent) when the text is empty or does not parse.
std::optional<Dsn> service_address();

// Release, environment "production", 100 breadcrumbs, and the hooks with the home folder.
ClientOptions crash_report_options(std::optional<Dsn> dsn, const std::optional<std::filesystem::path>& home);

}  // namespace kestrune::services::crash_report

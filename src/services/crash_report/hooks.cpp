#include "services/crash_report/hooks.hpp"

#include <nlohmann/json.hpp>

#include "services/crash_report/install_id.hpp"
#include "services/crash_report/scrub.hpp"

namespace kestrune::services::crash_report {

namespace {

// The project roots the program remembers are not kept anywhere yet; until they are, project
// paths are caught as home-folder paths or as "<path>".
ScrubInputs inputs_now(const std::string& home) {
    ScrubInputs inputs;
    inputs.reporting_active = CRASH_REPORTING_ACTIVE.load();
    inputs.home = home;
    if (auto user = install_id_user()) inputs.install_id = std::move(user->id);
    return inputs;
}

}  // namespace

std::optional<nlohmann::json> before_send_hook(nlohmann::json event, const std::string& home) {
    return before_send(std::move(event), inputs_now(home));
}

std::optional<nlohmann::json> before_breadcrumb_hook(nlohmann::json breadcrumb, const std::string& home) {
    return before_breadcrumb(std::move(breadcrumb), inputs_now(home));
}

}  // namespace kestrune::services::crash_report

#include "services/crash_report/hooks.hpp"

#include <nlohmann/json.hpp>

#include "services/crash_report/install_id.hpp"
#include "services/crash_report/scrub.hpp"
#include "services/monitor/project_root.hpp"

namespace kestrune::services::crash_report {

namespace {

// Fetched afresh for every report and breadcrumb: a project activated a moment ago is scrubbed
// from the next report, wherever its folder is.
ScrubInputs inputs_now(const std::string& home) {
    ScrubInputs inputs;
    inputs.reporting_active = CRASH_REPORTING_ACTIVE.load();
    inputs.home = home;
    if (!inputs.reporting_active) return inputs;
    for (const auto& root : monitor::remembered_project_roots()) inputs.project_roots.push_back(root.string());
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

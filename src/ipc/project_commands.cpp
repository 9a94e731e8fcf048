// Project activation, folders and the codebase scan. The bodies belong to project activation and
// the scan, not built yet; the arguments are checked as they will be, so a call without
// `projectId` never starts an activation.
#include "ipc/command_groups.hpp"

namespace kestrune::ipc {

Outcome set_active_project(CommandCall& call) {
    if (auto state = call.app_state(); !state) return std::unexpected(state.error());
    if (auto project = call.text("projectId"); !project) return std::unexpected(project.error());
    return not_implemented(call);
}

Outcome clear_active_project(CommandCall& call) {
    if (auto state = call.app_state(); !state) return std::unexpected(state.error());
    return not_implemented(call);
}

Outcome get_agent_activity(CommandCall& call) {
    if (auto state = call.app_state(); !state) return std::unexpected(state.error());
    if (auto project = call.text("projectId"); !project) return std::unexpected(project.error());
    return not_implemented(call);
}

Outcome select_project_directory(CommandCall& call) { return not_implemented(call); }

Outcome vazaruzuva_scan_codebase(CommandCall& call) {
    if (auto path = call.text("path"); !path) return std::unexpected(path.error());
    return not_implemented(call);
}

Outcome set_project_path(CommandCall& call) {
    if (auto state = call.app_state(); !state) return std::unexpected(state.error());
    if (auto project = call.text("projectId"); !project) return std::unexpected(project.error());
    if (auto path = call.text("path"); !path) return std::unexpected(path.error());
    return not_implemented(call);
}

}  // namespace kestrune::ipc

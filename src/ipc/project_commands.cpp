// Project activation, folders and the codebase scan. Activation is the project service's, the
// same one `POST /active-project/:project_id` runs; the other bodies belong to subsystems not built
// yet, and their arguments are checked as they will be, so a call without `projectId` never
// starts anything.
#include "ipc/command_groups.hpp"

#include "app/app_state.hpp"
#include "services/projects/active_project.hpp"

namespace kestrune::ipc {

Outcome set_active_project(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    auto project = call.text("projectId");
    if (!project) return fail(std::move(project.error()));
    if (auto activated = (*state)->projects->activate(*project); !activated) {
        return fail(std::move(activated.error()));
    }
    return std::string("null");
}

Outcome clear_active_project(CommandCall& call) {
    if (auto state = call.app_state(); !state) return fail(std::move(state.error()));
    return not_implemented(call);
}

Outcome get_agent_activity(CommandCall& call) {
    if (auto state = call.app_state(); !state) return fail(std::move(state.error()));
    if (auto project = call.text("projectId"); !project) return fail(std::move(project.error()));
    return not_implemented(call);
}

Outcome select_project_directory(CommandCall& call) { return not_implemented(call); }

Outcome vazaruzuva_scan_codebase(CommandCall& call) {
    if (auto path = call.text("path"); !path) return fail(std::move(path.error()));
    return not_implemented(call);
}

Outcome set_project_path(CommandCall& call) {
    if (auto state = call.app_state(); !state) return fail(std::move(state.error()));
    if (auto project = call.text("projectId"); !project) return fail(std::move(project.error()));
    if (auto path = call.text("path"); !path) return fail(std::move(path.error()));
    return not_implemented(call);
}

}  // namespace kestrune::ipc

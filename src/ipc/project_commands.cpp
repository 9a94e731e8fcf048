// Project activation, folders and the codebase scan. Activation is the project service's, the
// same one `POST /active-project/:project_id` runs; the folder picker asks the shell's folder
// dialog; the other bodies belong to subsystems not built yet, and their arguments are checked as
// they will be, so a call without `projectId` never starts anything.
#include "ipc/command_groups.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/projects/active_project.hpp"

namespace kestrune::ipc {

Outcome set_active_project(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto project = call.text("projectId");
    if (!project) return std::unexpected(project.error());
    if (auto activated = (*state)->projects->activate(*project); !activated) {
        return std::unexpected(activated.error().to_string());
    }
    return std::string("null");
}

Outcome clear_active_project(CommandCall& call) {
    if (auto state = call.app_state(); !state) return std::unexpected(state.error());
    return not_implemented(call);
}

// The folder is answered as the dialog gave it: neither made canonical nor checked to exist (the
// caller links it through `set_project_path`, which checks it). Cancelled answers null.
Outcome select_project_directory(CommandCall& call) {
    logging::Span span("select_project_directory");
    const DialogChoice choice = call.host().file_dialog(folder_dialog());
    if (choice.kind == DialogChoice::Kind::Cancelled) return std::string("null");
    if (choice.kind != DialogChoice::Kind::Path) {
        return std::unexpected(fmt::format("failed to convert folder path: {} is not a local folder", choice.location));
    }
    // A NUL would cut the path short wherever it is used; a relative one names no folder the user saw.
    if (!choice.location.starts_with('/') || choice.location.find('\0') != std::string::npos) {
        return std::unexpected(std::string("failed to convert folder path: not an absolute path"));
    }
    logging::info("kestrune_lib::ipc", "project directory selected", {{"path", choice.location}});
    return json_string(choice.location);
}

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

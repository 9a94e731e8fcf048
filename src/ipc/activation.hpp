// Project activation: the one road by which a project becomes the active one, whether the page's
// `set_active_project`, the local API route or a changed local path asks for it.
//
// In order: resolve the root, remember it, take a new generation, reconcile what happened while
// nothing watched (announced to the page as "changes-reconciled"), look for stale hook commands
// ("hook-stale-paths"), then, unless a newer activation or a stop came since, load the watcher
// inputs and start the watchers (the manager checks the generation once more under its mutex),
// start the ignore-list republish, rewrite the manifest and start a shared project's sync engine.
// A superseded activation succeeds quietly. Events go to the page only when the caller passes
// window events (the page's own command); the activation blocks its caller until the watchers run.
#pragma once

#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "services/projects/active_project.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::core {
class WorkerSet;
}

namespace kestrune::ipc {

using WindowEvents = services::projects::ActiveProjectService::WindowEvents;

// Fails with the root lookup's error, NotFound "no repo_connection or registry entry for project
// <id>", or the file watcher's start error (reported after the manifest and the sync engine ran).
Result<void> activate_project(const std::shared_ptr<app::AppState>& state, const std::shared_ptr<core::WorkerSet>& workers,
                              const std::string& project_id, const WindowEvents& events);

// What boot installs into the active-project service. Holds the state weakly (the state owns the
// service that owns this function).
services::projects::ActiveProjectService::Activation make_project_activation(std::weak_ptr<app::AppState> state,
                                                                             std::shared_ptr<core::WorkerSet> workers);

}  // namespace kestrune::ipc

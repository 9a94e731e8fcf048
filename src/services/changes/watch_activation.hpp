// The watcher side of project activation: resolve the project's folder, read its git cursor,
// start its file watcher, git monitor and witness (the previous project's set stops once the new
// one runs) and record it as the active project. A newer activation supersedes an older one still
// on its way; the older one then starts nothing.
//
// Installed into the active-project service at boot, once the change consumer runs.
#pragma once

#include <memory>

#include "services/monitor/project_root.hpp"
#include "services/projects/active_project.hpp"

namespace kestrune::core {
class WorkerSet;
}
namespace kestrune::db {
class DbMutex;
}
namespace kestrune::services::monitor {
class WatcherManager;
}

namespace kestrune::services::changes {

class ChangeChannels;

struct WatchActivationInputs {
    std::shared_ptr<db::DbMutex> db;
    monitor::RegistryHandle registry;
    std::shared_ptr<monitor::WatcherManager> watchers;
    std::shared_ptr<ChangeChannels> channels;
    std::shared_ptr<core::WorkerSet> workers;
    // Where the activated id is recorded (held weakly: the service owns the activation).
    std::weak_ptr<projects::ActiveProjectService> projects;
};

projects::ActiveProjectService::Activation make_watch_activation(WatchActivationInputs inputs);

}  // namespace kestrune::services::changes

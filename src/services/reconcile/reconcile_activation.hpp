// Activation with catch-up: before a project's watchers start, what happened while the program
// was not watching is reconciled and announced to the page ("changes-reconciled" with the
// outcome). A reconciliation that fails is logged and the project is activated all the same: the
// live watchers work without it, and nothing of a failed run was stored.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "services/monitor/project_root.hpp"
#include "services/projects/active_project.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::reconcile {

// Sends a window event (name, JSON payload); may do nothing before the page can take events.
using Announce = std::function<void(std::string_view event, std::string payload_json)>;

projects::ActiveProjectService::Activation reconciling_activation(projects::ActiveProjectService::Activation watch,
                                                                  std::shared_ptr<db::DbMutex> db,
                                                                  monitor::RegistryHandle registry, Announce announce);

}  // namespace kestrune::services::reconcile

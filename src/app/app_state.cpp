#include "app/app_state.hpp"

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "services/hooks/hook_admission.hpp"
#include "services/hooks/hook_intake.hpp"
#include "services/mcp/mcp_activity.hpp"
#include "services/projects/active_project.hpp"

namespace kestrune::app {

AppState::AppState() = default;
AppState::~AppState() = default;

void attach_services(AppState& state) {
    state.projects = std::make_shared<services::projects::ActiveProjectService>(state.db);
    state.mcp_activity = std::make_shared<services::mcp::McpActivityService>();
    state.hook_admission = std::make_shared<services::hooks::HookAdmission>();
    state.hook_intake = std::make_shared<services::hooks::HookIntake>(state.db, state.registry, state.hook_admission);
}

}  // namespace kestrune::app

#include "app/app_state.hpp"

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "integrations/agent_integrations.hpp"
#include "integrations/digest/digest_writer.hpp"
#include "services/active_ticket/active_ticket.hpp"
#include "services/agent_tasks/agent_tasks.hpp"
#include "services/agents/agents_service.hpp"
#include "services/changes/change_channels.hpp"
#include "services/enforcement/settlement.hpp"
#include "services/hook_definitions/hook_definitions.hpp"
#include "services/hook_install/hook_install_service.hpp"
#include "services/hooks/hook_admission.hpp"
#include "services/hooks/hook_intake.hpp"
#include "services/mcp/mcp_activity.hpp"
#include "services/monitor/watcher_manager.hpp"
#include "services/projects/active_project.hpp"
#include "services/task_comments/task_comments.hpp"
#include "services/tasks/task_service.hpp"
#include "services/work_intents/work_intents.hpp"
#include "sync/effect_seams.hpp"
#include "sync/entity_events.hpp"
#include "sync/local_write.hpp"

namespace kestrune::app {

AppState::AppState() : entity_events(std::make_shared<sync::EntityEvents>()) {}
AppState::~AppState() = default;

namespace {

sync::PostCommitSeams digest_seams() {
    sync::PostCommitSeams seams;
    seams.rebuild_session_digest = [](db::Connection& connection, const std::filesystem::path& data_dir,
                                      std::string_view project_id) {
        integrations::digest::rebuild_session_digest(connection, data_dir, std::string(project_id));
    };
    seams.rebuild_related_project_digests = [](db::Connection& connection, const std::filesystem::path& data_dir,
                                               std::string_view project_id) {
        integrations::digest::rebuild_related_project_digests(connection, data_dir, std::string(project_id));
    };
    return seams;
}

}  // namespace

void attach_services(AppState& state) {
    state.projects = std::make_shared<services::projects::ActiveProjectService>(state.db);
    state.mcp_activity = std::make_shared<services::mcp::McpActivityService>();
    state.hook_admission = std::make_shared<services::hooks::HookAdmission>();
    state.write_road = std::make_shared<const sync::LocalWriteRoad>(state.entity_events, state.version_db.get(),
                                                                    state.app_data_dir);
    state.hook_definitions =
        std::make_shared<services::hook_definitions::HookDefinitionService>(state.db, state.write_road);
    state.agents = std::make_shared<services::agents::AgentsService>(state.db, state.registry,
                                                                     integrations::builtin_agent_integrations());
    state.agents->set_digest_writer(integrations::digest::write_session_digest);
    state.hook_install = std::make_shared<services::hook_install::HookInstallService>(state.db, state.agents);
    // A changed, removed or deactivated definition leaves the agents' files it was installed into.
    state.hook_definitions->set_change_listener(
        [hook_install = std::weak_ptr(state.hook_install)](const std::string& project_id) {
            if (auto service = hook_install.lock()) service->refresh_project(project_id);
        });
    // What the session digest shows changed (a committed local or received write): the project's
    // digest, and for a project record its related projects' digests, are written again.
    sync::install_post_commit_seams(digest_seams());
    state.watcher_manager = std::make_shared<services::monitor::WatcherManager>();
    state.change_channels = std::make_shared<services::changes::ChangeChannels>();
    services::enforcement::install_into_sync();
    state.hook_intake = std::make_shared<services::hooks::HookIntake>(state.db, state.registry, state.hook_admission,
                                                                      state.entity_events);
    state.work_intents = std::make_shared<services::work_intents::WorkIntentService>(state.db);
    state.active_ticket = std::make_shared<services::active_ticket::ActiveTicketService>(
        state.db, state.entity_events, state.app_data_dir);
    state.task_comments = std::make_shared<services::task_comments::TaskCommentService>(state.db, state.write_road);
    state.agent_tasks = std::make_shared<services::agent_tasks::AgentTaskService>(state.db, state.registry);
    state.tasks = std::make_shared<services::tasks::TaskService>(state.db, state.write_road);
}

}  // namespace kestrune::app

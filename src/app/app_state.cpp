#include "app/app_state.hpp"

#include "context_engine/topology/topology_event.hpp"
#include "core/blocking_pool.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/spec_search.hpp"
#include "db/side_reader.hpp"
#include "integrations/agent_integrations.hpp"
#include "integrations/digest/digest_rebuilder.hpp"
#include "integrations/digest/digest_writer.hpp"
#include "services/active_ticket/active_ticket.hpp"
#include "services/agent_tasks/agent_tasks.hpp"
#include "services/agents/agents_service.hpp"
#include "services/changes/change_channels.hpp"
#include "services/context/architecture.hpp"
#include "services/context/node_service.hpp"
#include "services/context/edge_change_review.hpp"
#include "services/context/edge_service.hpp"
#include "services/enforcement/settlement.hpp"
#include "services/hook_definitions/hook_definitions.hpp"
#include "services/phases/phase_service.hpp"
#include "services/context/file_mapping_service.hpp"
#include "services/decisions/decision_service.hpp"
#include "services/taxonomy/taxonomy_service.hpp"
#include "services/hook_install/hook_install_service.hpp"
#include "services/hooks/hook_admission.hpp"
#include "services/hooks/hook_intake.hpp"
#include "services/markdown_export/markdown_export.hpp"
#include "services/markdown_export/phase_file_writer.hpp"
#include "services/mcp/mcp_activity.hpp"
#include "services/monitor/watcher_manager.hpp"
#include "services/projects/active_project.hpp"
#include "services/receipt/run.hpp"
#include "services/snapshots/snapshot_taker.hpp"
#include "services/spec_nodes/spec_node_sync.hpp"
#include "services/task_comments/task_comments.hpp"
#include "services/task_reports/task_reports.hpp"
#include "services/tasks/task_service.hpp"
#include "services/work_intents/work_intents.hpp"
#include "sync/effect_seams.hpp"
#include "sync/engine_registry.hpp"
#include "sync/entity_events.hpp"
#include "sync/local_write.hpp"

namespace kestrune::app {

namespace {
// Threads start on demand and end when idle; the bound only caps a burst.
constexpr std::size_t kBlockingThreads = 16;
}  // namespace

AppState::AppState()
    : entity_events(std::make_shared<sync::EntityEvents>()),
      blocking_pool(std::make_shared<core::BlockingPool>(kBlockingThreads)),
      sync_engines(std::make_shared<sync::EngineRegistry>()) {}
AppState::~AppState() = default;

namespace {

sync::PostCommitSeams digest_seams(std::shared_ptr<integrations::digest::DigestRebuildQueue> later) {
    sync::PostCommitSeams seams;
    seams.rebuild_session_digest = [](db::Connection& connection, const std::filesystem::path& data_dir,
                                      std::string_view project_id) {
        integrations::digest::rebuild_session_digest(connection, data_dir, std::string(project_id));
    };
    seams.rebuild_session_digest_later = [later = std::move(later)](db::Connection& connection,
                                                                    const std::filesystem::path& data_dir,
                                                                    std::string_view project_id) {
        if (later->add(std::string(project_id), data_dir)) return;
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
    state.projects = std::make_shared<services::projects::ActiveProjectService>(
        state.db, state.app_data_dir / ".kestrune" / services::projects::kActiveProjectFileName);
    if (state.db) {
        state.project_list_reader = db::SideReader::beside(*state.db);
        state.project_access_reader = db::SideReader::beside(*state.db);
    }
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
    // digest, and for a project record its related projects' digests, are written again. A write
    // the digest cannot show leaves the rebuild to the rebuilder once it runs.
    state.digest_rebuilds = std::make_shared<integrations::digest::DigestRebuildQueue>();
    auto seams = digest_seams(state.digest_rebuilds);
    // The plan as markdown in the project's own folder, else in its folder under the data folder
    // (".kestrune" in the application folder, beside the main database).
    // Phase files go to their writer once it runs, so that no task write waits for its phase's file.
    state.phase_files = std::make_shared<services::markdown_export::PhaseFileQueue>();
    seams.export_markdown = [data_dir = state.app_data_dir / ".kestrune", queue = state.phase_files](
                                db::Connection& connection, sync::MarkdownExport part, std::string_view project_id,
                                std::string_view phase_id) -> Result<void> {
        if (part == sync::MarkdownExport::PhaseFiles && queue->add(std::string(project_id), std::string(phase_id))) {
            return {};
        }
        return services::markdown_export::export_markdown(connection, data_dir, part, std::string(project_id),
                                                          std::string(phase_id));
    };
    // A ticket that reached review or done gets its receipt built by the receipt worker.
    seams.queue_receipt_build = [](db::Connection& connection, std::string_view project_id, std::string_view task_id,
                                   sync::ReceiptTrigger trigger) -> Result<void> {
        const auto job_trigger = trigger == sync::ReceiptTrigger::Done ? services::receipt::ReceiptTrigger::Done
                                                                        : services::receipt::ReceiptTrigger::Review;
        // Not queued is logged by the worker's registry; the status change stands either way.
        services::receipt::queue_receipt_build(connection, project_id, task_id, job_trigger);
        return {};
    };
    // Every committed write of a project, phase, task or context node keeps its search entry current.
    seams.remove_index = db::queries::remove_index;
    seams.reindex = db::queries::reindex_search_entry;
    // A created or updated project's own fields are mirrored into its spec nodes.
    seams.sync_project_spec_nodes = [](db::Connection& connection, std::string_view project_id) {
        return services::spec_nodes::sync_project_spec_nodes(connection, std::string(project_id));
    };
    // Every 50 logged changes store the whole plan in the version history, when one is open.
    state.snapshot_taker = std::make_shared<services::snapshots::SnapshotTaker>(state.version_db.get(), state.entity_events);
    seams.auto_snapshot_if_due = [taker = state.snapshot_taker](db::Connection& connection,
                                                                db::Connection* version_db) -> Result<void> {
        if (!version_db) return {};
        return taker->auto_snapshot_if_due(connection, *version_db);
    };
    sync::install_post_commit_seams(std::move(seams));
    state.watcher_manager = std::make_shared<services::monitor::WatcherManager>();
    state.change_channels = std::make_shared<services::changes::ChangeChannels>();
    state.topology_events = std::make_shared<context_engine::topology::TopologyEventChannel>();
    services::enforcement::install_into_sync();
    state.hook_intake = std::make_shared<services::hooks::HookIntake>(state.db, state.registry, state.hook_admission,
                                                                      state.entity_events);
    state.work_intents = std::make_shared<services::work_intents::WorkIntentService>(state.db);
    state.active_ticket = std::make_shared<services::active_ticket::ActiveTicketService>(
        state.db, state.entity_events, state.app_data_dir);
    state.task_comments = std::make_shared<services::task_comments::TaskCommentService>(state.db, state.write_road);
    state.agent_tasks = std::make_shared<services::agent_tasks::AgentTaskService>(state.db, state.registry);
    state.tasks = std::make_shared<services::tasks::TaskService>(state.db, state.write_road);
    state.phases = std::make_shared<services::phases::PhaseService>(state.db, state.write_road, state.version_db.get(),
                                                                   state.snapshot_taker);
    state.decisions = std::make_shared<services::decisions::DecisionService>(state.db, state.write_road);
    state.taxonomy = std::make_shared<services::taxonomy::TaxonomyService>(state.db, state.write_road);
    state.receipts = std::make_shared<services::receipt::ReceiptBuildContext>(services::receipt::ReceiptBuildContext{
        state.db, state.registry, state.version_db.get(), state.app_data_dir, state.entity_events});
    state.task_reports = std::make_shared<services::task_reports::TaskReportService>(state.db, state.write_road);
    state.file_mappings = std::make_shared<services::context::FileMappingService>(state.db, state.write_road);
    state.context_nodes = std::make_shared<services::context::ContextNodeService>(state.db, state.write_road);
    state.architecture = std::make_shared<services::context::ArchitectureService>(state.db, state.write_road);
    state.context_edges = std::make_shared<services::context::ContextEdgeService>(state.db, state.write_road);
    state.edge_changes = std::make_shared<services::context::EdgeChangeReview>(state.db, state.write_road);
}

}  // namespace kestrune::app

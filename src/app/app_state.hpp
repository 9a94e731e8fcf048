// The one shared object of the running program: handles, not logic.
//
// Built exactly once by `assemble_app_state` (startup/app_state_assembly.hpp) on the boot thread,
// then shared by the HTTP router, the desktop commands and the background services; it lives until
// the process ends. It holds the databases, the secrets every request is checked against, and one
// handle per subsystem service (forward-declared here, so adding a service rebuilds its users
// only); behaviour lives in the services. Fields set later change only through their own mutex or
// atomic. Every access to `db` goes through the labelled lock (db/lock_guard.hpp); `version_db`
// is taken after `db` when both are needed, never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/poison_mutex.hpp"

namespace kestrune::core {
class BlockingPool;
}

namespace kestrune::db {
class Connection;
class DbMutex;
class SideReader;
}  // namespace kestrune::db

namespace kestrune::services {
namespace agents {
class AgentsService;
}
namespace changes {
class ChangeChannels;
}
namespace monitor {
class WatcherManager;
}
namespace decisions {
class DecisionService;
}
namespace hook_definitions {
class HookDefinitionService;
}
namespace hooks {
class HookAdmission;
class HookIntake;
}
namespace hook_install {
class HookInstallService;
}
namespace mcp {
class McpActivityService;
}
namespace phases {
class PhaseService;
}
namespace markdown_export {
class PhaseFileQueue;
}
namespace snapshots {
class SnapshotTaker;
}
namespace taxonomy {
class TaxonomyService;
}
namespace projects {
class ActiveProjectService;
}
namespace work_intents {
class WorkIntentService;
}
namespace active_ticket {
class ActiveTicketService;
}
namespace task_comments {
class TaskCommentService;
}
namespace agent_tasks {
class AgentTaskService;
}
namespace tasks {
class TaskService;
}
namespace receipt {
struct ReceiptBuildContext;
}
namespace task_reports {
class TaskReportService;
}
namespace context {
class ContextNodeService;
class ArchitectureService;
class FileMappingService;
class ContextEdgeService;
class EdgeChangeReview;
}  // namespace context
}  // namespace kestrune::services

namespace kestrune::integrations::digest {
class DigestRebuildQueue;
}

namespace kestrune::context_engine::topology {
class TopologyEventChannel;
}

namespace kestrune::sync {
class EngineRegistry;
class EntityEvents;
class LocalWriteRoad;
}  // namespace kestrune::sync

namespace kestrune::app {

struct SocketAddress {
    std::string ip;  // "127.0.0.1"
    std::uint16_t port = 0;
    std::string to_string() const { return ip + ":" + std::to_string(port); }
};

using GuardedConnection = core::PoisonMutex<std::unique_ptr<db::Connection>>;

// Sends a window event (name, JSON payload text) to the web user interface. A failed send is
// logged by the emitter and never reaches the caller; any thread may call it.
using WindowEmitter = std::function<void(std::string_view event, std::string payload_json)>;

struct AppState {
    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    std::shared_ptr<db::DbMutex> db;                     // "kestrune.db"
    std::unique_ptr<GuardedConnection> version_db;       // "kestrune.version.db"
    std::filesystem::path app_data_dir;                  // roaming data folder; the data folder is its ".kestrune"
    std::shared_ptr<GuardedConnection> registry;         // "registry.db"; null when unavailable
    std::shared_ptr<GuardedConnection> auth_db;          // "auth.db"; null when unavailable
    std::optional<std::string> gateway_url;              // the gateway's base address, when configured
    std::string local_api_token;                         // 64 lower-case hex, persisted in local-api.token
    std::string ui_capability;                           // 64 lower-case hex, new at every start
    std::function<std::optional<std::filesystem::path>()> sidecar_locator;

    // Subsystem services, built by `attach_services` once the databases are open.
    std::shared_ptr<services::projects::ActiveProjectService> projects;
    // The page's project list reads here, beside the writers' lock; null: under the lock.
    std::shared_ptr<db::SideReader> project_list_reader;
    // Every request's project access check reads here (a reader of its own, so that a check never
    // waits behind a page of the list), beside the writers' lock; null: under the lock.
    std::shared_ptr<db::SideReader> project_access_reader;
    std::shared_ptr<services::mcp::McpActivityService> mcp_activity;
    std::shared_ptr<services::hooks::HookAdmission> hook_admission;
    std::shared_ptr<services::agents::AgentsService> agents;
    std::shared_ptr<services::monitor::WatcherManager> watcher_manager;
    std::shared_ptr<services::changes::ChangeChannels> change_channels;
    // Where the topology sink announces a changed topology; each events stream subscribes to it.
    std::shared_ptr<context_engine::topology::TopologyEventChannel> topology_events;
    // The one way writes of synced rows go (sync/local_write.hpp).
    std::shared_ptr<const sync::LocalWriteRoad> write_road;
    std::shared_ptr<services::hook_definitions::HookDefinitionService> hook_definitions;
    std::shared_ptr<services::hook_install::HookInstallService> hook_install;
    std::shared_ptr<services::hooks::HookIntake> hook_intake;
    std::shared_ptr<services::work_intents::WorkIntentService> work_intents;
    std::shared_ptr<services::active_ticket::ActiveTicketService> active_ticket;
    std::shared_ptr<services::task_comments::TaskCommentService> task_comments;
    std::shared_ptr<services::agent_tasks::AgentTaskService> agent_tasks;
    std::shared_ptr<services::tasks::TaskService> tasks;
    std::shared_ptr<services::phases::PhaseService> phases;
    // The program's own snapshots of the plan, read off the triggering write's path.
    std::shared_ptr<services::snapshots::SnapshotTaker> snapshot_taker;
    std::shared_ptr<services::decisions::DecisionService> decisions;
    std::shared_ptr<services::taxonomy::TaxonomyService> taxonomy;
    // What a receipt build needs; the receipt worker holds it weakly.
    std::shared_ptr<services::receipt::ReceiptBuildContext> receipts;
    std::shared_ptr<services::task_reports::TaskReportService> task_reports;
    std::shared_ptr<services::context::FileMappingService> file_mappings;
    std::shared_ptr<services::context::ContextNodeService> context_nodes;
    std::shared_ptr<services::context::ArchitectureService> architecture;
    std::shared_ptr<services::context::ContextEdgeService> context_edges;
    std::shared_ptr<services::context::EdgeChangeReview> edge_changes;
    // Where task and phase writes leave their phase files once boot starts its writer.
    std::shared_ptr<services::markdown_export::PhaseFileQueue> phase_files;
    // Where writes the session digest cannot show leave its rebuild once boot starts its rebuilder.
    std::shared_ptr<integrations::digest::DigestRebuildQueue> digest_rebuilds;

    core::PoisonMutex<std::optional<SocketAddress>> api_address;
    // Filled at boot, once the window shell can take events; empty before. Readers copy the
    // pointer out under the lock and call it after releasing it.
    core::PoisonMutex<std::shared_ptr<const WindowEmitter>> sync_event_emitter;
    // Where local writes queue their entities-changed notices; silent until boot starts its worker.
    std::shared_ptr<sync::EntityEvents> entity_events;
    std::atomic<std::uint16_t> mcp_http_port{0};
    // The one pool for blocking work of requests and commands (database-heavy reads), so that it
    // never holds a runtime worker longer than the wait for its result. Jobs must not own the
    // state: the pool is joined when the state goes.
    std::shared_ptr<core::BlockingPool> blocking_pool;
    // The sync engines running, one per shared project at most (sync/engine_registry.hpp).
    std::shared_ptr<sync::EngineRegistry> sync_engines;
    std::atomic<bool> exiting{false};
};

// Builds every service from the state's handles (the main database must be set, or the services
// that need it answer "the main database is not open") and settles enforcement proposals for the
// road's domain operations. Called once, before the state is shared.
void attach_services(AppState& state);

}  // namespace kestrune::app

#include "startup/boot_services.hpp"

#include "app/app_state.hpp"
#include "context_engine/topology/sink.hpp"
#include "core/worker.hpp"
#include "db/search_index_merger.hpp"
#include "db/wal_checkpointer.hpp"
#include "integrations/digest/digest_rebuilder.hpp"
#include "ipc/activation.hpp"
#include "ipc/sync_engine_start.hpp"
#include "logging/log.hpp"
#include "logging/secret_text.hpp"
#include "services/changes/change_channels.hpp"
#include "services/agents/agents_service.hpp"
#include "services/changes/change_consumer.hpp"
#include "services/changes/own_write_record.hpp"
#include "services/gateway/bearer.hpp"
#include "services/hooks/hook_drop_report.hpp"
#include "services/judgement/canary_check.hpp"
#include "services/judgement/judge_call.hpp"
#include "services/judgement/packet_sweep.hpp"
#include "services/spec_nodes/spec_backfill.hpp"
#include "services/judgement/queue.hpp"
#include "services/judgement/worker.hpp"
#include "services/judgement/worker_context.hpp"
#include "services/monitor/project_root.hpp"
#include "services/projects/active_project.hpp"
#include "services/markdown_export/phase_file_writer.hpp"
#include "services/policy/canary.hpp"
#include "services/policy/notices_alert.hpp"
#include "services/reconcile/tree_rescan.hpp"
#include "services/repo_rescan/app_port.hpp"
#include "services/repo_rescan/scheduler.hpp"
#include "services/receipt/owed_builds.hpp"
#include "services/receipt/worker.hpp"
#include "services/snapshots/snapshot_taker.hpp"
#include "services/task_reports/claims_receipt.hpp"
#include "platform/free_memory.hpp"
#include "platform/keystore.hpp"
#include "services/auth/clerk_config.hpp"
#include "services/auth/session_expired.hpp"
#include "services/redaction/redact_secrets.hpp"
#include "services/risk/desktop_alert_notifier.hpp"
#include "shell/shell.hpp"
#include "startup/app_state_assembly.hpp"
#include "startup/bearer_renewal.hpp"
#include "startup/boot.hpp"
#include "startup/boot_log_target.hpp"
#include "startup/sidecar_step.hpp"
#include "startup/updater_step.hpp"
#include "startup/window_emitters.hpp"
#include "sync/apply_notify.hpp"
#include "sync/projection.hpp"

namespace kestrune::startup {

namespace {

constexpr char kChangeConsumer[] = "change_consumer";
constexpr char kTopologySink[] = "topology_sink";
constexpr char kSyncStartupSweep[] = "sync_startup_sweep";
constexpr char kRepoRescanScheduler[] = "repo_rescan_scheduler";
constexpr char kUpdaterScheduler[] = "updater_scheduler";
constexpr char kJudgementPacketSweep[] = "judgement_packet_sweep";
constexpr char kSpecBackfill[] = "spec_backfill";
constexpr char kHeapTrimWorker[] = "kestrune-heap-trim";
// How often freed memory goes back to the system. Request threads free what a burst of large
// bodies or an activation allocated, but the allocator keeps it in their arenas; a trim a few
// seconds after any load ends gives it back. Idle, a trim finds nothing and costs microseconds.
constexpr auto kHeapTrimPeriod = std::chrono::seconds(5);

// The consumer runs before anything can activate a project; activation then starts the watchers
// that feed it.
BootResult<void> change_consumer(BootContext& context) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers) {
        logging::warn(kBootServicesTarget, "worker set not managed; change consumer not started");
        return {};
    }
    services::changes::ConsumerContext consumer{state.db, state.watcher_manager, state.change_channels,
                                                services::reconcile::tree_rescan_for_consumer(state.db),
                                                services::changes::ConsumerHold::from_setting(), {}};
    // A .gitignore that lost a token file's entry gets it back from the agents service.
    if (state.agents) {
        consumer.root_gitignore_changed = [agents = state.agents](const std::string& project_id) {
            agents->root_gitignore_changed(project_id);
        };
    }
    auto started = services::changes::start_change_consumer(*workers, std::move(consumer));
    if (!started) {
        logging::error(kBootServicesTarget, "change consumer could not start", {{"error", started.error().to_string()}});
        return {};
    }
    state.projects->install_activation(ipc::make_project_activation(context.state, workers));
    return {};
}

// From here on the change consumer, the rebuild routes and the import's apply step have a sink
// to offer topology passes to; the events streams hear of every pass that changed something.
BootResult<void> topology_sink(BootContext& context) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers || !state.change_channels || !state.topology_events || !state.db) {
        logging::warn(kBootServicesTarget, "worker set or topology channels missing; topology sink not started");
        return {};
    }
    context_engine::topology::TopologySinkConfig config;
    config.db = state.db;
    config.events = state.topology_events->sender();
    auto started = context_engine::topology::start_topology_sink(*workers, std::move(config),
                                                                 state.change_channels->attach_topology_sink());
    if (!started) {
        logging::error(kBootServicesTarget, "topology sink could not start", {{"error", started.error().to_string()}});
    }
    return {};
}

// Every project's repository is rescanned on its cadence from here on, the first pass two minutes
// after the start; the exit teardown stops the worker with the others.
BootResult<void> repo_rescan_scheduler(BootContext& context) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers) {
        logging::warn(kBootServicesTarget, "worker set not managed; repo rescan scheduler not started");
        return {};
    }
    auto port = std::make_shared<services::repo_rescan::RescanAppPort>(services::repo_rescan::RescanAppHandles{
        state.db, state.blocking_pool, state.watcher_manager, state.entity_events, state.change_channels});
    auto started = services::repo_rescan::start_repo_rescan_scheduler(*workers, std::move(port),
                                                                       services::repo_rescan::rescan_ticker_from_env());
    if (!started) {
        logging::error(kBootServicesTarget, "repo rescan scheduler could not start",
                       {{"error", started.error().to_string()}});
    }
    return {};
}

// From here on the program's own snapshots of the plan are read and stored off the path of the
// write that made them due; before it they were taken under that write's locks.
BootResult<void> snapshot_taker(BootContext& context) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers || !state.snapshot_taker) {
        logging::warn(kBootServicesTarget, "worker set not managed; snapshots are taken under the writer's lock");
        return {};
    }
    if (auto started = state.snapshot_taker->start(*workers); !started) {
        logging::error(kBootServicesTarget, "snapshot worker could not start; snapshots are taken under the writer's lock",
                       {{"error", started.error().to_string()}});
    }
    return {};
}

// Receipts made due by status changes, requests and late evidence are built off their callers'
// paths from here on; the exit teardown stops the worker with the others.
BootResult<void> receipt_worker(BootContext& context) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers) {
        logging::warn(kBootServicesTarget, "worker set not managed; receipt worker not started");
        return {};
    }
    services::receipt::start_receipt_worker(*workers, state.receipts,
                                            state.app_data_dir / kDataFolderName / kMainDbFileName);
    return {};
}

// Claims whose receipt build failed, or never ran before the last exit, get their build now.
BootResult<void> waiting_claims_builds(BootContext& context) {
    if (context.state->receipts) services::task_reports::requeue_waiting_claims(*context.state->receipts);
    return {};
}

// Tickets moved to review or done whose receipt the last run did not store get their build now.
BootResult<void> owed_receipt_builds(BootContext& context) {
    if (context.state->receipts) services::receipt::requeue_owed_receipts(*context.state->receipts);
    return {};
}

// A worker that looks after the main database beside its writers, and what is left without it.
struct MainDbWorker {
    Result<void> (*start)(core::WorkerSet&, std::shared_ptr<db::DbMutex>);
    std::string_view unmanaged;  // the warning when there is no worker set or database
    std::string_view failed;     // the error when it does not start
};

BootResult<void> start_main_db_worker(BootContext& context, const MainDbWorker& worker) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers || !state.db) {
        logging::warn(kBootServicesTarget, worker.unmanaged);
        return {};
    }
    if (auto started = worker.start(*workers, state.db); !started) {
        logging::error(kBootServicesTarget, worker.failed, {{"error", started.error().to_string()}});
    }
    return {};
}

// From here on no commit copies the WAL back into the database file under the main lock: a worker
// does it beside the writers. Without it SQLite's own automatic checkpoint stays.
BootResult<void> wal_checkpointer(BootContext& context) {
    return start_main_db_worker(context, {[](core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db) {
                                              return db::start_wal_checkpointer(workers, std::move(db));
                                          },
                                          "worker set not managed; commits run their own WAL checkpoints",
                                          "WAL checkpointer could not start; commits run their own"});
}

// From here on no delivery of a write's events copies the version history's WAL back into its file
// inside the write's hold: a worker does it beside them.
BootResult<void> history_checkpointer(BootContext& context) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers || !state.version_db) {
        logging::warn(kBootServicesTarget, "worker set not managed; history deliveries run their own WAL checkpoints");
        return {};
    }
    // The worker keeps the state, and with it the history's connection, until it has stopped. It
    // also lets delivered events leave the main database's outbox, which the deliveries did with a
    // sync of the history's log inside a write's hold.
    std::shared_ptr<db::GuardedConnection> version_db(context.state, state.version_db.get());
    auto trimmer = std::make_shared<sync::OutboxTrimmer>(state.db, version_db);
    if (auto started = db::start_history_checkpointer(*workers, std::move(version_db), [trimmer] { trimmer->trim(); });
        !started) {
        logging::error(kBootServicesTarget, "history checkpointer could not start; deliveries run their own",
                       {{"error", started.error().to_string()}});
    }
    return {};
}

// From here on the plan's search index is merged beside the writes, in small steps; without it
// only the index's emergency merge folds its segments, inside a write.
BootResult<void> search_index_merger(BootContext& context) {
    return start_main_db_worker(context, {[](core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db) {
                                              return db::start_search_index_merger(workers, std::move(db));
                                          },
                                          "worker set not managed; the search index is merged inside writes",
                                          "search index merger could not start; the index is merged inside writes"});
}

// From here on the hook calls refused at the intake limit are logged and counted on their sessions;
// without it they are refused unseen, as before.
BootResult<void> hook_drop_reporter(BootContext& context) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers || !state.db || !state.hook_admission) {
        logging::warn(kBootServicesTarget, "worker set not managed; hook calls over the intake limit are not counted");
        return {};
    }
    if (auto started = services::hooks::start_hook_drop_reporter(*workers, state.db, state.hook_admission); !started) {
        logging::error(kBootServicesTarget, "hook drop reporter could not start", {{"error", started.error().to_string()}});
    }
    return {};
}

// From here on the program's own writes inside projects are kept with the record, so that a
// catch-up after a restart tells them from the developer's changes; without it only the live
// road and a catch-up within the in-memory hold do.
BootResult<void> own_write_keeper(BootContext& context) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers || !state.db) {
        logging::warn(kBootServicesTarget, "worker set not managed; the program's own writes are not kept past a restart");
        return {};
    }
    if (auto started = services::changes::start_own_write_keeper(*workers, state.db); !started) {
        logging::error(kBootServicesTarget, "own-write keeper could not start", {{"error", started.error().to_string()}});
    }
    return {};
}

BootResult<void> heap_trimmer(BootContext& context) {
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers) {
        logging::warn(kBootServicesTarget, "worker set not managed; freed memory is given back after floods only");
        return {};
    }
    if (auto started = core::Worker::every(*workers, kHeapTrimWorker, kHeapTrimPeriod, [] { platform::return_free_memory(); });
        !started) {
        logging::error(kBootServicesTarget, "heap trim worker could not start", {{"error", started.error().to_string()}});
    }
    return {};
}

// From here on task and phase writes leave their phase files to this writer instead of waiting for
// them; the exit teardown stops it with the others, after it wrote what was still owed.
BootResult<void> phase_file_writer(BootContext& context) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers || !state.phase_files) {
        logging::warn(kBootServicesTarget, "worker set not managed; phase files are written by each write");
        return {};
    }
    if (auto started = services::markdown_export::start_phase_file_writer(
            *workers, state.db, state.app_data_dir / kDataFolderName, state.phase_files);
        !started) {
        logging::error(kBootServicesTarget, "phase file writer could not start", {{"error", started.error().to_string()}});
    }
    return {};
}

// From here on writes the session digest cannot show leave its rebuild to this worker; the exit
// teardown stops it with the others, after it rebuilt what was still owed.
BootResult<void> digest_rebuilder(BootContext& context) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers || !state.digest_rebuilds) {
        logging::warn(kBootServicesTarget, "worker set not managed; session digests are rebuilt by each write");
        return {};
    }
    if (auto started = integrations::digest::start_digest_rebuilder(*workers, state.db, state.digest_rebuilds);
        !started) {
        logging::error(kBootServicesTarget, "session digest rebuilder could not start",
                       {{"error", started.error().to_string()}});
    }
    return {};
}

// From here on a token file's .gitignore entry that the developer or a pull took out goes back
// at once; the exit teardown stops the worker with the others.
BootResult<void> ignore_line_keeper(BootContext& context) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers || !state.agents) {
        logging::warn(kBootServicesTarget, "worker set not managed; token files' .gitignore entries come back at the next start");
        return {};
    }
    // The selected project's .gitignore reaches the keeper through the change consumer.
    if (state.projects) {
        state.agents->set_tree_watched([projects = state.projects](const std::string& project_id) {
            return projects->active() == project_id;
        });
    }
    if (auto started = state.agents->start_ignore_line_keeper(*workers); !started) {
        logging::error(kBootServicesTarget, "ignore-line keeper could not start", {{"error", started.error().to_string()}});
    }
    return {};
}

BootResult<void> bind_local_api(BootContext& context) {
    if (!context.api) return std::unexpected(BootError(AppError::other("the local API does not listen")));
    if (auto bound = open_local_api(*context.shell, context.state, *context.api); !bound) {
        return std::unexpected(BootError(std::move(bound.error())));
    }
    return {};
}

// Local writes wake their project's engine from here on; then every shared project's engine is
// resumed, after the emitters, so the engines announce their status to the page.
BootResult<void> sync_startup_sweep(BootContext& context) {
    auto& state = *context.state;
    sync::install_engine_nudger(state.sync_engines);
    ipc::resume_sync_engines(state);
    return {};
}

BootResult<void> boot_emitters(BootContext& context) {
    install_boot_emitters(context.shell, *context.state);
    return {};
}

// From here on the desktop commands and exit find the state.
BootResult<void> hand_over_state(BootContext& context) {
    context.shell->manage(context.state);
    if (context.gate.quit_requested.load(std::memory_order_seq_cst)) {
        context.state->exiting.store(true, std::memory_order_seq_cst);
    }
    return {};
}

// The project that was active when the program stopped is watched again without waiting for a
// page: an agent's edits made before one opens are recorded live, not caught up later as nobody's.
// A project whose folder is gone stays inactive, and the log says why. Off the boot thread, since
// an activation first reconciles what changed while nothing watched.
void reactivate_remembered_project(const std::shared_ptr<app::AppState>& state, std::stop_token stop) {
    const auto remembered = state->projects->remembered();
    if (!remembered || stop.stop_requested() || state->projects->active()) return;
    auto root = services::monitor::resolve_project_root(*state->db, state->registry, *remembered);
    std::error_code error;
    if (!root || !*root || !std::filesystem::is_directory(**root, error)) {
        const std::string why = !root ? root.error().to_string()
                                : !*root ? std::string("no folder is linked to it")
                                         : "its folder " + (*root)->string() + " is not reachable";
        logging::warn(kBootServicesTarget, "the project active at the last stop is not activated again",
                      {{"project_id", *remembered}, {"reason", why}});
        return;
    }
    if (auto activated = state->projects->activate(*remembered); !activated) {
        logging::warn(kBootServicesTarget, "the project active at the last stop could not be activated again",
                      {{"project_id", *remembered}, {"error", activated.error().to_string()}});
        return;
    }
    logging::info(kBootServicesTarget, "activated the project active at the last stop", {{"project_id", *remembered}});
}

BootResult<void> reactivate_last_project(BootContext& context) {
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers || !context.state->projects || !context.state->db) return {};
    auto started = core::Worker::start_transient(*workers, "kestrune-reactivate-project",
                                                 [state = context.state](std::stop_token stop) {
                                                     reactivate_remembered_project(state, stop);
                                                 });
    if (!started) {
        logging::warn(kBootServicesTarget, "the project active at the last stop is not activated again",
                      {{"error", started.error().to_string()}});
    }
    return {};
}

BootResult<void> agent_config_resync_step(BootContext& context) {
    resync_agents_at_boot(*context.state, context.mcp_port, context.mcp_port_changed, context.agent_resync);
    return {};
}

// From here on `get_health_status`, `stop_sidecar` and the exit find the MCP server's supervisor.
BootResult<void> mcp_sidecar(BootContext& context) {
    return start_sidecar_at_boot(context.shell, context.gate, context.mcp_port);
}

BootResult<void> check_sign_in_provider(BootContext&) {
    if (!services::auth::clerk_frontend_api()) {
        logging::warn(kBootServicesTarget, "Clerk frontend API not configured; OAuth login will be unavailable");
    }
    return {};
}

// Where the token-encryption key lives; said once per start when it is not the desktop's store,
// whether the start-up probe finds that or a later key use does.
BootResult<void> credential_store_check(BootContext&) {
    platform::set_keystore_fallback_notice([](const std::string& why, const std::filesystem::path& folder) {
        logging::warn(kBootServicesTarget, "the Secret Service cannot keep secrets here; secrets are kept in the file store",
                      {{"reason", why}, {"fallback", folder.string()}});
    });
    if (auto keystore = platform::Keystore::open_default(); !keystore) {
        logging::warn(kBootServicesTarget, "credential store unavailable", {{"error", keystore.error().to_string()}});
    }
    return {};
}

BootResult<void> session_expired_handler(BootContext& context) {
    std::weak_ptr<shell::Shell> shell = context.shell;
    services::auth::install_session_expired_handler([shell] {
        if (auto live = shell.lock()) emit_session_expired(*live);
    });
    return {};
}
// Text the page sends to the log loses its secrets to the same rules as every text kept or sent.
BootResult<void> log_secret_redactor(BootContext&) {
    logging::install_secret_redactor(
        [](std::string_view text) { return services::redaction::redact_secrets(text).into_text(); });
    return {};
}
// Risk and test notices reach the desktop from here on.
BootResult<void> desktop_notifier(BootContext&) {
    services::risk::install_alert_notifier(std::make_shared<services::risk::DesktopAlertNotifier>());
    return {};
}
// A receipt build that brings a standing risk action posts its bypass notice from here on.
BootResult<void> policy_followups(BootContext&) {
    services::policy::install_policy_followups();
    return {};
}
// Kept judgement packets get their retention pass once per start, off the boot thread.
BootResult<void> judgement_packet_sweep(BootContext& context) {
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers) {
        logging::warn(kBootServicesTarget, "worker set not managed; judgement packet sweep not started");
        return {};
    }
    services::judgement::start_packet_sweep(*workers, context.state->db);
    return {};
}
// Every project's spec mirror nodes are brought up to the current back-fill version, off the boot
// thread; boot does not wait for it.
BootResult<void> spec_backfill(BootContext& context) {
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers) {
        logging::warn(kBootServicesTarget, "worker set not managed; spec backfill not started");
        return {};
    }
    services::spec_nodes::spawn_spec_backfill_thread(*workers, context.state->db);
    return {};
}
// New receipt versions are queued for the outside judgement from here on, and the judgement worker
// drains what an earlier run left queued. Right after the receipt worker, before the waiting claims
// are rebuilt, so no new version misses its check; after the policy's follow-ups, since installing
// replaces the whole set (this set keeps the bypass notice).
BootResult<void> judgement_worker(BootContext& context) {
    auto& state = *context.state;
    auto workers = context.shell->state<core::WorkerSet>();
    if (!workers) {
        logging::warn(kBootServicesTarget, "worker set not managed; judgement worker not started");
        return {};
    }
    auto judgement = std::make_shared<services::judgement::JudgementContext>();
    judgement->db = state.db;
    judgement->registry = state.registry;
    judgement->events = state.entity_events;
    // The bearer store is read per call, so a sign-in between calls is seen by the next one.
    judgement->judge = [auth_db = state.auth_db](std::string_view gateway, const services::receipt::ZerkPacket& packet,
                                                 std::stop_token stop) {
        renew_due_session_token(auth_db);
        services::judgement::JudgeCallOptions options;
        options.stop = std::move(stop);
        return services::judgement::judge_receipt(services::gateway::auth_store_settings(auth_db), gateway, packet,
                                                  std::nullopt, options);
    };
    judgement->make_canary = [db = state.db, registry = state.registry](const services::receipt::TicketReceipt& receipt) {
        if (db) services::policy::make_canary(*db, registry, receipt);
    };
    // The canary check sends through this same context's judge call; held weakly, as the context
    // owns this function.
    std::weak_ptr<const services::judgement::JudgementContext> weak_judgement = judgement;
    judgement->check_canaries = [weak_judgement](std::string_view gateway, std::stop_token stop) {
        if (auto live = weak_judgement.lock()) services::judgement::check_canaries(*live, gateway, std::move(stop));
    };
    context.shell->manage(judgement);
    services::judgement::install_judgement_followups(judgement);
    services::judgement::start_zerk_worker(*workers, judgement,
                                           state.app_data_dir / kDataFolderName / kMainDbFileName);
    return {};
}
}  // namespace

const std::vector<BootStep>& boot_steps() {
    static const std::vector<BootStep> steps = {
        {"log_secret_redactor", std::nullopt, log_secret_redactor},
        {"policy_followups", std::nullopt, policy_followups},
        {"wal_checkpointer", std::nullopt, wal_checkpointer},
        {"history_checkpointer", std::nullopt, history_checkpointer},
        {"search_index_merger", std::nullopt, search_index_merger},
        {"heap_trimmer", std::nullopt, heap_trimmer},
        {"hook_drop_reporter", std::nullopt, hook_drop_reporter},
        {"own_write_keeper", std::nullopt, own_write_keeper},
        {"snapshot_taker", std::nullopt, snapshot_taker},
        {"receipt_worker", std::nullopt, receipt_worker},
        {"credential_store_check", std::nullopt, credential_store_check},
        {"judgement_worker", std::nullopt, judgement_worker},
        {"waiting_claims_builds", std::nullopt, waiting_claims_builds},
        {"owed_receipt_builds", std::nullopt, owed_receipt_builds},
        {"phase_file_writer", std::nullopt, phase_file_writer},
        {"digest_rebuilder", std::nullopt, digest_rebuilder},
        {"ignore_line_keeper", std::nullopt, ignore_line_keeper},
        {kChangeConsumer, 0, change_consumer},
        {kTopologySink, 1, topology_sink},
        {"local_api", 2, bind_local_api},
        {"boot_emitters", std::nullopt, boot_emitters},
        {kSyncStartupSweep, 3, sync_startup_sweep},
        {kRepoRescanScheduler, 4, repo_rescan_scheduler},
        {"hand_over_state", std::nullopt, hand_over_state},
        {"reactivate_last_project", std::nullopt, reactivate_last_project},
        {"agent_config_resync", std::nullopt, agent_config_resync_step},
        {"mcp_sidecar", std::nullopt, mcp_sidecar},
        {"sign_in_provider_check", std::nullopt, check_sign_in_provider},
        {"session_expired_handler", std::nullopt, session_expired_handler},
        {"desktop_notifier", std::nullopt, desktop_notifier},
        {kUpdaterScheduler, 6, updater_scheduler_step},
        {kJudgementPacketSweep, std::nullopt, judgement_packet_sweep},
        {kSpecBackfill, 7, spec_backfill},
    };
    return steps;
}

BootResult<void> run_boot_steps(BootContext& context) {
    for (const auto& step : boot_steps()) {
        if (step.gate_step) {
            if (auto ok = boot_step_allowed(context.gate, *step.gate_step); !ok) return ok;
        }
        if (auto ran = step.run(context); !ran) return ran;
    }
    return {};
}

}  // namespace kestrune::startup

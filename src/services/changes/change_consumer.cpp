#include "services/changes/change_consumer.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "integrations/own_writes.hpp"
#include "logging/log.hpp"
#include "services/changes/change_channels.hpp"
#include "services/changes/change_provenance.hpp"
#include "services/changes/change_runs.hpp"
#include "services/changes/cursors.hpp"
#include "services/monitor/content_heard.hpp"
#include "services/monitor/live_artifact_matcher.hpp"
#include "services/monitor/records_handled.hpp"
#include "services/monitor/watcher_manager.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::change_consumer";
constexpr const char* kOwnWriteHolder = "change_consumer::own_write_snapshot";
// How long a receive waits before it looks at the stop token again.
constexpr std::chrono::milliseconds kReceivePoll{200};
constexpr std::string_view kRootGitignore = ".gitignore";

void offer_topology(ChangeChannels& channels, const monitor::WatchedChange& change) {
    auto outcome = channels.offer_topology({change.project_id, {{change.file_path, 1}}, TopologyTrigger::Watcher});
    if (!outcome || *outcome == core::TrySend::Sent) return;
    logging::warn(kTarget, "topology sink channel overflow — dropping event",
                  {{"error", *outcome == core::TrySend::Full ? "channel full" : "channel closed"}});
}

bool is_active_project(const ConsumerContext& context, const std::string& project_id) {
    if (!context.watchers) return true;
    return context.watchers->active_project_id() == project_id;
}

void serve_rescan(const ConsumerContext& context, const monitor::WatchedChange& change, RescanEchoes& echoes,
                  std::stop_token stop) {
    // The watcher drops raw events until the walk starts: it is told exactly once, also when no
    // walk runs, so that it never stays deaf.
    auto told = std::make_shared<bool>(false);
    auto walk_starting = [told, notify = change.rescan->on_walk_start] {
        if (std::exchange(*told, true)) return;
        if (notify) notify();
    };
    if (!is_active_project(context, change.project_id)) {
        logging::debug(kTarget, "rescan request of a project that is no longer active; dropped",
                       {{"project_id", change.project_id}});
        walk_starting();
        return;
    }
    if (!context.rescan) {
        logging::warn(kTarget, "no tree rescan to serve a rescan request; lost changes stay unrecorded",
                      {{"project_id", change.project_id}});
        walk_starting();
        return;
    }
    monitor::RescanRequest request = *change.rescan;
    request.on_walk_start = walk_starting;
    auto recorded = context.rescan(change.project_id, request, stop);
    walk_starting();
    if (!recorded) {
        logging::error(kTarget, "tree rescan failed; changes the watcher lost are not recorded until the next rescan",
                       {{"project_id", change.project_id}, {"error", recorded.error().to_string()}});
        return;
    }
    echoes.remember(change.project_id, std::move(*recorded), RescanEchoes::Clock::now());
}

// The folder's snapshot takes the program's own write as the state last seen, so a catch-up after
// a restart or a later activation, when the note of the write is gone, finds no difference there.
void keep_own_write_in_snapshot(const ConsumerContext& context, const monitor::WatchedChange& change) {
    if (!context.db) return;
    auto locked = db::db_lock_guard(*context.db, kOwnWriteHolder);
    if (locked.poisoned) return;
    if (auto moved = apply_change_to_fs_snapshot(*locked.guard, change); !moved) {
        logging::warn(kTarget, "the snapshot row of the program's own write was not moved; a catch-up may record it",
                      {{"error", moved.error().to_string()}, {"path", change.file_path}});
    }
}

// Takes the watcher's note of the change's write: true when the file was written again after the
// change's last event and that write's own change is coming (or still in the watcher's batch).
bool later_write_heard(const monitor::WatchedChange& change) {
    if (!change.content_heard || change.heard_seq == 0) return false;
    return change.content_heard->take_and_ask_later(change.abs_path.native(), change.heard_seq);
}

// False for a change that is dropped (agent artefacts, directories, echoes of a rescan); the others
// are offered to the topology sink and enriched.
bool admit_change(const ConsumerContext& context, monitor::LiveAgentArtifactMatcher& artifacts,
                  monitor::WatchedChange& change, RescanEchoes& echoes) {
    // Asked before the file is read: a write heard by then is in the bytes read after.
    const bool written_again = later_write_heard(change);
    if (artifacts.is_agent_artifact(change.file_path)) {
        logging::trace(kTarget, "dropping change to an agent-artifact path",
                       {{"project_id", change.project_id}, {"path", change.file_path}});
        return false;
    }
    if (is_directory_event(change)) {
        logging::trace(kTarget, "dropping a watcher event on a directory", {{"path", change.file_path}});
        return false;
    }
    // The program's own write (an agent file, its .gitignore entry) is no change of the project:
    // neither the developer's nor an agent's, and no receipt's.
    if (change.source == monitor::kSourceFileWatch && !change.abs_path.empty() &&
        integrations::is_as_own_write_left_it(change.abs_path)) {
        logging::debug(kTarget, "the program's own write in the project; not recorded as a change",
                       {{"project_id", change.project_id}, {"path", change.file_path}});
        keep_own_write_in_snapshot(context, change);
        return false;
    }
    // Its managed lines keep the token files out of git: whoever watches them is told.
    if (change.source == monitor::kSourceFileWatch && change.file_path == kRootGitignore &&
        context.root_gitignore_changed) {
        context.root_gitignore_changed(change.project_id);
    }
    if (echoes.already_recorded(change, RescanEchoes::Clock::now())) {
        logging::debug(kTarget, "change already recorded by the tree rescan; skipped", {{"path", change.file_path}});
        return false;
    }
    // Read behind a backlog after a later write of its file: that write's own change, queued behind
    // this one, records the content; taken here, an earlier command would hold what a later one
    // wrote (a revert's put-back content stored as the reverted commit's session's write). With no
    // such change coming (a `touch` since, a write inotify does not report), the change claims it.
    if (written_again && change.change_type == monitor::ChangeType::FileModify) {
        logging::debug(kTarget, "file written again after the change's last event; left to the later change",
                       {{"path", change.file_path}, {"heard_seq", change.heard_seq}});
        return false;
    }
    if (context.channels) offer_topology(*context.channels, change);
    enrich_watch(EnrichmentContext{context.db, context.watchers}, change);
    return true;
}

void log_outcome(const monitor::WatchedChange& change, const StoreOutcome& stored) {
    if (!stored) {
        logging::error(kTarget, "change insert failed; change event was not persisted (data lost)",
                       {{"error", stored.error().to_string()},
                        {"file_path", change.file_path},
                        {"change_type", std::string(monitor::change_type_text(change.change_type))}});
    } else if (*stored) {
        logging::trace(kTarget, "change recorded", {{"change_event_id", (*stored)->change_event_id}, {"path", change.file_path}});
    } else {
        logging::trace(kTarget, "commit row already recorded; skipped", {{"path", change.file_path}});
    }
}

// A change is stored together with the changes queued right behind it (one run); the rescan
// request that ended the run is served after it.
void handle_received(const ConsumerContext& context, monitor::LiveAgentArtifactMatcher& artifacts,
                     monitor::WatchedChange change, monitor::ChangeReceiver& receiver, StampingCache& cache,
                     RescanEchoes& echoes, std::stop_token stop) {
    if (change.rescan) return serve_rescan(context, change, echoes, stop);
    auto run = take_change_run(std::move(change), receiver);
    context.hold.pass(HoldPoint::Queued, stop);
    // Told after the store, dropped records too: the sender waits for its records, not for rows.
    std::vector<std::shared_ptr<monitor::RecordsHandled>> handled;
    for (const auto& taken : run.changes) {
        if (taken.handled) handled.push_back(taken.handled);
    }
    std::erase_if(run.changes,
                  [&](monitor::WatchedChange& queued) { return !admit_change(context, artifacts, queued, echoes); });
    if (!run.changes.empty()) {
        context.hold.pass(HoldPoint::Judged, stop);
        const auto outcomes = store_change_run(*context.db, run.changes, cache);
        for (std::size_t i = 0; i < run.changes.size(); ++i) log_outcome(run.changes[i], outcomes[i]);
    }
    for (const auto& told : handled) told->done();
    if (run.next) serve_rescan(context, *run.next, echoes, stop);
}

}  // namespace

bool is_directory_event(const monitor::WatchedChange& change) {
    if (change.source == monitor::kSourceGitCommit || change.git_commit_hash) return false;
    if (change.change_type == monitor::ChangeType::FileDelete) return false;
    std::error_code error;
    return std::filesystem::symlink_status(change.abs_path, error).type() == std::filesystem::file_type::directory;
}

void run_change_consumer(const ConsumerContext& context, monitor::ChangeReceiver& receiver, std::stop_token stop) {
    monitor::LiveAgentArtifactMatcher artifacts(context.watchers ? context.watchers->agent_artifact_paths()
                                                                 : monitor::WatcherManager().agent_artifact_paths());
    StampingCache cache;
    RescanEchoes echoes;
    while (!stop.stop_requested()) {
        auto next = receiver.receive_until(std::chrono::steady_clock::now() + kReceivePoll, stop);
        if (auto* end = std::get_if<core::ReceiveEnd>(&next)) {
            if (*end == core::ReceiveEnd::Timeout) {
                echoes.forget_expired(RescanEchoes::Clock::now());
                continue;
            }
            if (*end == core::ReceiveEnd::Closed) logging::warn(kTarget, "change consumer channel closed");
            return;
        }
        handle_received(context, artifacts, std::move(std::get<monitor::WatchedChange>(next)), receiver, cache, echoes, stop);
    }
}

Result<std::shared_ptr<core::Worker>> start_change_consumer(core::WorkerSet& workers, ConsumerContext context) {
    auto receiver = context.channels ? context.channels->take_change_receiver() : std::nullopt;
    if (!receiver) return fail(AppError::conflict("the change channel's receiving end is already taken"));
    auto shared = std::make_shared<monitor::ChangeReceiver>(std::move(*receiver));
    return core::Worker::start(workers, "change_consumer", [context = std::move(context), shared](std::stop_token stop) {
        run_change_consumer(context, *shared, stop);
    });
}

}  // namespace kestrune::services::changes

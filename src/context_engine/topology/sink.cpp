/*
 * Turns a stream of derive requests into passes run one after another on a single worker thread.
 * The loop merges requests into a pending list that only this thread touches, swaps it out once
 * the requests go quiet or the batch reaches its age limit, and runs a pass for each entry. A pass
 * takes the database lock to look up the path, gives it back for the walk, and hands the
 * persistence a callback that takes it again. A failed step is logged and ends that pass, and the
 * loop goes on with the next entry.
 */
#include "context_engine/topology/sink.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "context_engine/topology/edge_derive_step.hpp"
#include "core/poison_mutex.hpp"
#include "core/worker.hpp"
#include "db/busy_error.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/project_roots.hpp"
#include "db/queries/projects.hpp"
#include "logging/log.hpp"

namespace kestrune::context_engine::topology {

namespace {

using Clock = std::chrono::steady_clock;
using services::changes::topology_trigger_text;

constexpr std::string_view kPassWork = "topology derive_full";

// The idle wait has no timer; this only bounds one wait call.
constexpr auto kIdleWaitSlice = std::chrono::hours(1);

void announce(const TopologyEventSender& events, const std::string& project_id, const PersistOutcome& outcome) {
    if (outcome.nodes_changed <= 0 && outcome.edges_changed <= 0) {
        logging::debug(kSinkTarget, "topology unchanged; no delta sent",
                       {{"project_id", project_id}, {"run_id", outcome.run_id}});
        return;
    }
    if (events.receiver_count() == 0) {
        logging::debug(kSinkTarget, "topology event skipped (no subscribers)");
        return;
    }
    // The fields are filled by position, so this order must follow the declaration of
    // `TopologyEvent`.
    TopologyEvent event{project_id,          outcome.run_id,        outcome.nodes_upserted,
                        outcome.edges_upserted, outcome.nodes_deleted, outcome.edges_deleted};
    // The last stream may close between the count and the send.
    if (!events.send(std::move(event))) {
        logging::debug(kSinkTarget, "topology event send failed", {{"error", "no open events stream"}});
    }
}

}  // namespace

int trigger_merge_priority(TopologyTrigger trigger) {
    switch (trigger) {
        case TopologyTrigger::Watcher: return 1;
        case TopologyTrigger::Scheduled: return 2;
        case TopologyTrigger::Apply: return 3;
        case TopologyTrigger::Manual: return 4;
    }
    // Reached only by a value outside the enumerators, which then ranks as the weakest trigger.
    return 1;
}

void merge_derive_request(PendingList& pending, const TopologyDeriveRequest& request) {
    auto entry = std::find_if(pending.begin(), pending.end(),
                              [&](const PendingDerive& item) { return item.project_id == request.project_id; });
    if (entry == pending.end()) {
        pending.push_back({request.project_id, request.trigger});
        return;
    }
    // An entry pending as Scheduled (2) becomes Apply (3) when an Apply request arrives, and a
    // later Watcher (1) leaves it at Apply. The entry keeps its place in the list either way.
    if (trigger_merge_priority(request.trigger) > trigger_merge_priority(entry->trigger)) entry->trigger = request.trigger;
    logging::debug(kSinkTarget, "topology derive request merged into pending",
                   {{"project_id", entry->project_id}, {"trigger", topology_trigger_text(entry->trigger)}});
}

TopologyPassSteps real_pass_steps() {
    return {
        [](db::Connection& connection, const std::string& project_id) {
            return db::queries::repo_connection_path(connection, project_id);
        },
        walk_and_extract,
        [](const PassDatabase& database, const ExtractorRegistry& registry, const std::string& project_id,
           TopologyTrigger trigger, const WalkOutput& walk) {
            return persist_topology_extraction(database, registry, project_id, trigger, walk);
        },
        derive_edges_after_pass,
    };
}

Result<db::DbLockGuard> lock_main_db(db::DbMutex& db, const char* holder) {
    auto taken = db::db_lock_guard(db, holder);
    if (!taken.poisoned) return std::move(taken.guard);
    { db::DbLockGuard release = std::move(taken.guard); }
    // The block above moved the guard into a local that ended there, so the lock is already
    // released and a caller that gets this error holds nothing.
    return fail(AppError::other("db lock poisoned: " + std::string(core::kPoisonedLockText)));
}

void log_pass_failure(db::DbMutex& db, std::string_view what, const AppError& error, const std::string& project_id) {
    // The lambda gives the lock back before anything is logged. If the lock or the lookup fails
    // the answer is false, so the failure is still logged as an error.
    const bool deleted = [&] {
        auto guard = lock_main_db(db, kRunOnceLabel);
        if (!guard) return false;
        auto exists = db::queries::project_exists(**guard, project_id);
        return exists && !*exists;
    }();
    if (deleted) {
        logging::debug(kSinkTarget, "topology work dropped: the project was deleted meanwhile",
                       {{"project_id", project_id}, {"work", std::string(what)}});
        return;
    }
    logging::error(kSinkTarget, fmt::format("{} failed", what), {{"error", error.to_string()}, {"project_id", project_id}});
}

void run_once(const ExtractorRegistry& registry, db::DbMutex& db, const TopologyEventSender& events,
              const std::string& project_id, TopologyTrigger trigger, const TopologyPassSteps& steps,
              std::stop_token stop) {
    Result<std::optional<std::string>> repo_path = std::nullopt;
    std::optional<std::string> database_file;
    {
        // The guard lives only in this block. `log_pass_failure` and the persistence callback lock
        // the same mutex later, so it must be gone before either runs.
        auto guard = lock_main_db(db, kRunOnceLabel);
        if (!guard) {
            // Logged directly, because `log_pass_failure` would first try to take the same lock.
            logging::error(kSinkTarget, "topology sink: db lock poisoned", {{"error", guard.error().to_string()}});
            return;
        }
        repo_path = steps.repo_path(**guard, project_id);
        // The edge plan opens its own read connection on this file.
        if (std::string file = (*guard)->main_file_name(); !file.empty()) database_file = std::move(file);
    }
    // Only a failed lookup ends the pass here; a lookup that succeeds without a path hands an
    // empty optional to the walk.
    if (!repo_path) return log_pass_failure(db, kPassWork, repo_path.error(), project_id);

    // The walk reads the whole repository: never under the database lock.
    auto walk = steps.walk(registry, *repo_path, project_id);
    if (!walk) return log_pass_failure(db, kPassWork, walk.error(), project_id);
    // The readers are done with the files' text and the persistence counts the files only: the
    // text goes before the stored graph is read beside the drafts.
    for (SourceFile& file : walk->files) std::string().swap(file.content);

    // The persistence holds the lock only batch by batch, under the apply label, each batch after
    // the WAL checkpointer caught up with the ones before (db/bulk_write_gate.hpp).
    const PassDatabase database{[&db] {
                                    // The gate comes before the lock, so time spent in it does not
                                    // keep other users of the connection out.
                                    db.bulk_writers().pass();
                                    return lock_main_db(db, kApplyLabel);
                                },
                                database_file, stop};
    auto outcome = steps.persist(database, registry, project_id, trigger, *walk);
    // Both conditions are needed: a busy error without a stop request, or another error during the
    // exit, is reported as a failed pass below.
    if (!outcome && stop.stop_requested() && db::is_busy_error(outcome.error())) {
        // Nothing of it is visible; its run stays open as the trace of a pass that did not end.
        logging::info(kSinkTarget, "topology pass ended by the exit while another connection held the write lock",
                      {{"project_id", project_id}});
        return;
    }
    if (!outcome) return log_pass_failure(db, kPassWork, outcome.error(), project_id);
    announce(events, project_id, *outcome);
    if (steps.derive_edges) steps.derive_edges(db, project_id, trigger, database_file, stop);
}

void run_topology_sink(const TopologySinkConfig& config, services::changes::TopologyReceiver requests,
                       std::stop_token stop) {
    // Built once and shared by all passes of this loop.
    const ExtractorRegistry registry = config.registry();
    PendingList pending;
    // A request taken after its batch's sleep had already ended: it opens the next batch.
    std::optional<TopologyDeriveRequest> carried;

    while (!stop.stop_requested()) {
        if (carried) {
            merge_derive_request(pending, *carried);
            carried.reset();
        } else {
            auto first = requests.receive_until(Clock::now() + kIdleWaitSlice, stop);
            if (auto* end = std::get_if<core::ReceiveEnd>(&first)) {
                // An idle timeout only goes back to the stop check and waits again.
                if (*end == core::ReceiveEnd::Timeout) continue;
                if (*end == core::ReceiveEnd::Closed) logging::info(kSinkTarget, "topology sink channel closed; exiting");
                return;
            }
            merge_derive_request(pending, std::get<TopologyDeriveRequest>(first));
        }

        // The age limit counts from here, not from when the request was sent. Requests that
        // arrived during the previous batch's passes waited in the channel and are gathered now.
        const auto batch_deadline = Clock::now() + config.timing.cap;
        bool closed = false;
        while (true) {
            // Recomputed after each merge, so every request restarts the quiet time. With the
            // default timing, a request merged 4900 ms into the batch sets the wake to 5000 ms,
            // not 5150 ms.
            const auto wake = std::min(batch_deadline, Clock::now() + config.timing.quiet);
            auto next = requests.receive_until(wake, stop);
            if (auto* end = std::get_if<core::ReceiveEnd>(&next)) {
                // `pending` is local, so returning here drops the gathered batch.
                if (*end == core::ReceiveEnd::Stopped) return;
                if (*end == core::ReceiveEnd::Closed) {
                    logging::info(kSinkTarget, "topology sink channel closed during debounce; flushing",
                                  {{"pending", pending.size()}});
                    // Only a flag, so that the batch gathered so far still runs before the loop
                    // ends. A timeout skips this and goes straight to the flush.
                    closed = true;
                }
                break;
            }
            // The sleep ended first: flush, and let this request start the next batch.
            if (Clock::now() >= wake) {
                // Kept out of `pending` even when its project is already there: that project then
                // gets a second pass in the next batch, which sees changes made while this one
                // runs.
                carried = std::move(std::get<TopologyDeriveRequest>(next));
                break;
            }
            merge_derive_request(pending, std::get<TopologyDeriveRequest>(next));
        }

        PendingList batch;
        // Leaves `pending` empty for the next batch.
        batch.swap(pending);
        for (const auto& entry : batch) {
            // Checked between passes, so a stop drops the entries not yet begun.
            if (stop.stop_requested()) return;
            run_once(registry, *config.db, config.events, entry.project_id, entry.trigger, config.steps, stop);
        }
        if (closed) return;
    }
}

Result<std::shared_ptr<core::Worker>> start_topology_sink(core::WorkerSet& workers, TopologySinkConfig config,
                                                          services::changes::TopologyReceiver requests) {
    // The worker's loop must be copyable; the receiver is not.
    auto receiver = std::make_shared<services::changes::TopologyReceiver>(std::move(requests));
    // The loop takes its configuration by reference; the copy of this pointer in the lambda keeps
    // it alive while the loop runs.
    auto shared_config = std::make_shared<const TopologySinkConfig>(std::move(config));
    return core::Worker::start(workers, std::string(kSinkThreadName),
                               [receiver, shared_config](std::stop_token stop) {
                                   // Moves the receiver out of the shared holder, so the lambda
                                   // can serve the channel only once.
                                   run_topology_sink(*shared_config, std::move(*receiver), std::move(stop));
                               });
}

}  // namespace kestrune::context_engine::topology

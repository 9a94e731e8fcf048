/*
 * Derives a project's context edges in two stages: a plan is computed from reads, then applied
 * through `db::write_turn`. The plan comes from a snapshot on a separate read connection when one
 * can be opened, and otherwise from the main connection under its lock. Both routes yield the same
 * kind of result, so the apply does not depend on which was taken. Failures of either stage end in
 * the log, since the step returns nothing to its caller.
 */
#include "context_engine/topology/edge_derive_step.hpp"

#include "context_engine/edges/deriver.hpp"
#include "context_engine/edges/signals/registered_signals.hpp"
#include "context_engine/topology/sink.hpp"
#include "db/busy_error.hpp"
#include "db/busy_retry.hpp"
#include "db/lock_guard.hpp"
#include "db/open.hpp"
#include "logging/log.hpp"

namespace kestrune::context_engine::topology {

namespace {

using edges::DeriveTrigger;
using services::changes::TopologyTrigger;

constexpr db::PutOffNote kPutOff{kSinkTarget, "edge derive put off: another connection holds the write lock"};

DeriveTrigger derive_trigger_of(TopologyTrigger trigger) {
    switch (trigger) {
        case TopologyTrigger::Watcher: return DeriveTrigger::Watcher;
        case TopologyTrigger::Apply: return DeriveTrigger::Apply;
        case TopologyTrigger::Manual: return DeriveTrigger::Manual;
        case TopologyTrigger::Scheduled: return DeriveTrigger::Scheduled;
    }
    // Reached only by a value that matches no enumerator; it is then treated as a watcher trigger.
    return DeriveTrigger::Watcher;
}

void log_derive_failure(db::DbMutex& db, const AppError& error, const std::string& project_id) {
    log_pass_failure(db, "edge derive_full", error, project_id);
}

// One read transaction: every read of the plan sees the same snapshot of the database.
Result<edges::EdgePlan> plan_in_snapshot(db::Connection& reader, const edges::EdgeSignals& signals,
                                         const std::string& project_id) {
    if (auto begun = reader.execute_batch("BEGIN DEFERRED"); !begun) return fail(begun.error());
    auto plan = [&]() -> Result<edges::EdgePlan> {
        // A deferred transaction takes its snapshot at the first read.
        auto schema = reader.query_value("SELECT COUNT(*) FROM sqlite_schema");
        if (!schema) return fail(schema.error());
        return edges::plan_edge_derivation(signals, reader, project_id);
    }();
    // The lambda gathers a failed first read and a failed plan into one result, so both leave the
    // transaction here. The rollback's own result is dropped, because the earlier error is the one
    // to report.
    if (!plan) {
        (void)reader.execute_batch("ROLLBACK");
        return plan;
    }
    // A plan whose commit fails is discarded, and the caller gets the commit error instead.
    if (auto committed = reader.execute_batch("COMMIT"); !committed) {
        (void)reader.execute_batch("ROLLBACK");
        return fail(committed.error());
    }
    return plan;
}

Result<edges::EdgePlan> plan_under_lock(db::DbMutex& db, const edges::EdgeSignals& signals,
                                        const std::string& project_id) {
    // The guard lives until the function returns, so the lock is held for the whole planning run.
    auto guard = lock_main_db(db, kEdgePlanLabel);
    if (!guard) return fail(guard.error());
    return edges::plan_edge_derivation(signals, **guard, project_id);
}

}  // namespace

void derive_edges_after_pass(db::DbMutex& db, const std::string& project_id, TopologyTrigger trigger,
                             const std::optional<std::string>& database_file, std::stop_token stop) {
    const auto signals = edges::signals::registered_edge_signals();

    // Two layers: an empty optional means planning has not been tried, while a held Result may
    // itself be an error. A snapshot plan that failed therefore still counts as tried and is not
    // repeated under the lock below.
    std::optional<Result<edges::EdgePlan>> plan;
    if (database_file) {
        auto reader = db::open_snapshot_reader(*database_file);
        if (reader) {
            plan = plan_in_snapshot(*reader, signals, project_id);
        } else {
            logging::warn(kSinkTarget, "edge derive: read connection unavailable; planning under the db lock",
                          {{"error", reader.error().to_string()}, {"project_id", project_id}});
        }
    }
    if (!plan) plan = plan_under_lock(db, signals, project_id);
    if (!*plan) return log_derive_failure(db, plan->error(), project_id);

    // Another connection's write lock is not waited out under the main lock, with every request
    // queued behind the apply: it is put off, and the same plan applied after a pause off the lock.
    const auto lock = [&] { return lock_main_db(db, kEdgeApplyLabel); };
    // Captures the plan by reference and applies it unchanged, so a repeated call does no new
    // planning. The double dereference passes through the optional and then the Result, which was
    // checked above.
    const auto apply = [&](db::Connection& connection) {
        return edges::apply_edge_derivation(connection, project_id, derive_trigger_of(trigger), **plan);
    };
    auto outcome = db::write_turn(stop, lock, kPutOff, {{"project_id", project_id}}, apply);
    // Both conditions must hold: a busy error without a stop request, or another error during the
    // exit, is logged as a failure below.
    if (!outcome && stop.stop_requested() && db::is_busy_error(outcome.error())) {
        logging::info(kSinkTarget, "edge derive ended by the exit while another connection held the write lock",
                      {{"project_id", project_id}});
        return;
    }
    if (!outcome) return log_derive_failure(db, outcome.error(), project_id);
    logging::info(kSinkTarget, "edge derive complete",
                  {{"project_id", project_id},
                   {"run_id", outcome->run_id},
                   {"edges_added", outcome->edges_added},
                   {"edges_refreshed", outcome->edges_refreshed},
                   {"removals_proposed", outcome->removals_proposed}});
}

}  // namespace kestrune::context_engine::topology

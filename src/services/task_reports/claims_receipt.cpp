/*
 * Builds a receipt from an agent's claims and hands the ticket to the receipt queue when that
 * fails. `run_claims_receipt` gives its outcome as a result, not an error;
 * `claims_receipt_task_failed` covers a job that ended without such a result, and
 * `requeue_waiting_claims` queues the tickets whose claims are still pending. Each path to the
 * queue takes the database lock for itself and goes through `enqueue_manual_receipt`.
 */
#include "services/task_reports/claims_receipt.hpp"

#include <set>

#include "db/lock_guard.hpp"
#include "db/queries/task_reports.hpp"
#include "logging/log.hpp"
#include "services/receipt/declared_delta.hpp"
#include "services/receipt/run.hpp"
#include "services/receipt/worker.hpp"

namespace kestrune::services::task_reports {

namespace {

constexpr const char* kTarget = "kestrune_lib::api::handlers::task_report";
constexpr const char* kRequeueLabel = "task_report::requeue_claims_build";

// The claims stay waiting; the worker's build gathers them back. A worker that is not running
// (tests, a failed start) leaves them for the next build of the ticket.
bool requeue(const receipt::ReceiptBuildContext& context, const ClaimsReceiptJob& job) {
    // False stands alike for no database, a lock not obtained and a ticket not queued. The callers
    // only report it, since the claims rows are not touched here.
    if (!context.db) return false;
    auto held = db::lock_db(*context.db, kRequeueLabel);
    if (!held) return false;
    return receipt::enqueue_manual_receipt(**held, job.project_id, job.task_id);
}

}  // namespace

ClaimsReceiptResult run_claims_receipt(const receipt::ReceiptBuildContext& context, const ClaimsReceiptJob& job) {
    ClaimsReceiptResult result;
    auto worktrees = receipt::linked_worktrees(context, job.task_id);
    // The deltas are recorded first, so they are in place when the build runs. This function holds
    // no lock across either step; `requeue` takes one only after the build has returned.
    if (context.db) {
        receipt::declared_delta::record(*context.db, job.project_id, job.task_id, job.claims_json, std::move(worktrees));
    }
    auto outcome = receipt::build_with_claims(context, job.project_id, job.task_id, receipt::ReceiptTrigger::Manual,
                                              job.claims_json);
    if (!outcome) {
        result.requeued = requeue(context, job);
        logging::warn(kTarget, "receipt build with agent claims failed; claims kept for a retry",
                      {{"task_id", job.task_id}, {"error", outcome.error().to_string()}, {"requeued", result.requeued}});
        return result;
    }
    // `receipt_id` is set only together with `built`, and `requeued` can be true only when `built`
    // is false.
    result.built = true;
    result.receipt_id = outcome->receipt.id;
    logging::info(kTarget, "receipt built with agent claims",
                  {{"task_id", job.task_id}, {"receipt_id", outcome->receipt.id}, {"filed", outcome->filed}});
    return result;
}

void claims_receipt_task_failed(const receipt::ReceiptBuildContext& context, const ClaimsReceiptJob& job,
                                const std::string& failure) {
    const bool requeued = requeue(context, job);
    logging::warn(kTarget, "receipt build task with agent claims failed; claims kept for a retry",
                  {{"task_id", job.task_id}, {"error", failure}, {"requeued", requeued}});
}

std::size_t requeue_waiting_claims(const receipt::ReceiptBuildContext& context) {
    if (!context.db) return 0;
    auto held = db::lock_db(*context.db, kRequeueLabel);
    if (!held) return 0;
    auto waiting = db::queries::all_pending_claims(**held);
    if (!waiting) {
        logging::warn(kTarget, "waiting agent claims not read", {{"error", waiting.error().to_string()}});
        return 0;
    }
    std::set<std::string> queued;
    for (const auto& row : *waiting) {
        // A ticket may have several waiting rows but is queued once: rows for A, A and B give two
        // builds and a return of 2. Only a successful enqueue enters the set, so if A's first row
        // is not queued, its second row tries again.
        if (queued.contains(row.task_id)) continue;
        if (receipt::enqueue_manual_receipt(**held, row.project_id, row.task_id)) queued.insert(row.task_id);
    }
    if (!queued.empty()) {
        logging::info(kTarget, "receipt builds queued for waiting agent claims", {{"tickets", queued.size()}});
    }
    return queued.size();
}

}  // namespace kestrune::services::task_reports

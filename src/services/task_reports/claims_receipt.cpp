#include "services/task_reports/claims_receipt.hpp"

#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "services/receipt/declared_delta.hpp"
#include "services/receipt/run.hpp"
#include "services/receipt/worker.hpp"
#include "services/task_reports/task_reports.hpp"

namespace kestrune::services::task_reports {

namespace {

constexpr const char* kTarget = "kestrune_lib::api::handlers::task_report";
constexpr const char* kSettleLabel = "task_report::settle_claims";
constexpr const char* kRequeueLabel = "task_report::requeue_claims_build";

// The claims stay waiting; the worker's build gathers them back. A worker that is not running
// (tests, a failed start) leaves them for the next build of the ticket.
bool requeue(const receipt::ReceiptBuildContext& context, const ClaimsReceiptJob& job) {
    if (!context.db) return false;
    auto held = db::lock_db(*context.db, kRequeueLabel);
    if (!held) return false;
    return receipt::enqueue_manual_receipt(**held, job.project_id, job.task_id);
}

}  // namespace

ClaimsReceiptResult run_claims_receipt(const receipt::ReceiptBuildContext& context, const TaskReportService& reports,
                                       const ClaimsReceiptJob& job) {
    ClaimsReceiptResult result;
    auto worktrees = receipt::linked_worktrees(context, job.task_id);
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
    result.built = true;
    result.receipt_id = outcome->receipt.id;
    logging::info(kTarget, "receipt built with agent claims",
                  {{"task_id", job.task_id}, {"receipt_id", outcome->receipt.id}, {"filed", outcome->filed}});
    // The stored receipt holds the claims it was built with; those (and anything older) stop waiting.
    const std::string used = outcome->receipt.claims_json.value_or(job.claims_json);
    if (auto settled = reports.settle_claims(kSettleLabel, job.task_id, used); !settled) {
        logging::warn(kTarget, "agent claims used by a receipt still wait",
                      {{"task_id", job.task_id}, {"error", settled.error().to_string()}});
    }
    return result;
}

void claims_receipt_task_failed(const receipt::ReceiptBuildContext& context, const ClaimsReceiptJob& job,
                                const std::string& failure) {
    const bool requeued = requeue(context, job);
    logging::warn(kTarget, "receipt build task with agent claims failed; claims kept for a retry",
                  {{"task_id", job.task_id}, {"error", failure}, {"requeued", requeued}});
}

}  // namespace kestrune::services::task_reports

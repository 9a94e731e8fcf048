// The receipt build that a report with claims starts: the ticket's declared deltas are recorded,
// then its receipt is built with the claims (trigger manual) and the outcome logged. The claims
// already wait in `pending_receipt_claims` (the report service put them there); the build that
// stores a receipt with them settles them, a failed build leaves them and hands the ticket to the receipt worker, whose
// gathering reads them back. Blocks: run it on the blocking pool, never under the main lock.
#pragma once

#include <memory>
#include <cstddef>
#include <optional>
#include <string>

namespace kestrune::services::receipt {
struct ReceiptBuildContext;
}

namespace kestrune::services::task_reports {

struct ClaimsReceiptJob {
    std::string project_id;
    std::string task_id;
    std::string claims_json;
};

struct ClaimsReceiptResult {
    bool built = false;
    std::optional<std::string> receipt_id;
    bool requeued = false;  // a failed build was handed to the receipt worker
};

ClaimsReceiptResult run_claims_receipt(const receipt::ReceiptBuildContext& context, const ClaimsReceiptJob& job);

// The blocking job itself failed (threw): the claims still wait; the ticket goes to the worker.
void claims_receipt_task_failed(const receipt::ReceiptBuildContext& context, const ClaimsReceiptJob& job,
                                const std::string& failure);

// At start: every ticket whose claims still wait (their build failed, or the program stopped before
// it ran) is handed to the receipt worker once. Returns how many tickets were queued.
std::size_t requeue_waiting_claims(const receipt::ReceiptBuildContext& context);

}  // namespace kestrune::services::task_reports

/*
 * Refills the receipt worker's queue from the marks stored in the database. The lock taken first
 * is held through the read and the whole loop, because queue_receipt_build works on the same
 * connection. A missing database, a failed lock or a failed read gives 0.
 */
#include "services/receipt/owed_builds.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/lock_guard.hpp"
#include "db/queries/receipt_owed.hpp"
#include "logging/log.hpp"
#include "services/receipt/run.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::owed";
constexpr const char* kLabel = "receipt::requeue_owed_receipts";

ReceiptTrigger trigger_of(const db::queries::OwedReceipt& owed) {
    // Trigger text other than exactly "done" counts as Review.
    return owed.trigger == "done" ? ReceiptTrigger::Done : ReceiptTrigger::Review;
}

}  // namespace

std::size_t requeue_owed_receipts(const ReceiptBuildContext& context) {
    if (!context.db) return 0;
    auto held = db::lock_db(*context.db, kLabel);
    if (!held) {
        logging::warn(kTarget, "owed receipt builds not read", {{"error", held.error().to_string()}});
        return 0;
    }
    auto owed = db::queries::all_owed_receipts(**held);
    if (!owed) {
        logging::warn(kTarget, "owed receipt builds not read", {{"error", owed.error().to_string()}});
        return 0;
    }
    std::vector<std::string> queued;
    for (const auto& mark : *owed) {
        // A mark that is not queued does not stop the loop. The two log records below split the
        // total: five marks with three queued give an info record of 3 and a warning of 2.
        if (queue_receipt_build(**held, mark.project_id, mark.task_id, trigger_of(mark))) queued.push_back(mark.task_id);
    }
    if (!queued.empty()) {
        logging::info(kTarget, "receipt builds owed at the last stop queued again",
                      {{"tickets", queued.size()}, {"task_ids", fmt::format("{}", fmt::join(queued, ", "))}});
    }
    if (queued.size() < owed->size()) {
        // Still marked: the next start tries them again.
        logging::warn(kTarget, "owed receipt builds not queued: no receipt worker",
                      {{"tickets", owed->size() - queued.size()}});
    }
    return queued.size();
}

}  // namespace kestrune::services::receipt

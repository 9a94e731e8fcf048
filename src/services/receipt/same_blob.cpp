/*
 * Turns the same-content rows gathered for a receipt into pending moves from the receipt's ticket
 * to the other ticket. The receipt's own facts decide which rows count; each remaining row then
 * passes the weekly cap, the other ticket's lookup and status, and its authorship before a move is
 * inserted. A row that fails a ticket check is skipped, while a reached cap or a store error ends
 * the whole run. The logging wrapper turns errors and exceptions into warnings.
 */
#include "services/receipt/same_blob.hpp"

#include <algorithm>

#include "db/queries/pending_moves.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "logging/log.hpp"
#include "services/receipt/authorship.hpp"
#include "services/receipt/receipt_types.hpp"
#include "services/receipt/rules_scan.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr const char* kTarget = "kestrune_lib::services::receipt::same_blob";

}  // namespace

Result<std::uint64_t> propose_same_blob_moves(db::Connection& connection, const ReceiptInputs& inputs,
                                              const TicketReceipt& receipt) {
    // Without facts no row can be named, so the database is not asked at all.
    const auto pairs = parse_facts(receipt.facts_json);
    if (pairs.empty()) return std::uint64_t{0};
    // Only the ticket's current receipt proposes: an older one's facts are stale.
    auto newest = db::queries::latest_receipt_for_task(connection, receipt.task_id);
    if (!newest) return fail(newest.error());
    // A ticket with no stored receipt also ends here, so the receipt has to be stored before this
    // call.
    if (!*newest || (*newest)->id != receipt.id) return std::uint64_t{0};
    std::uint64_t inserted = 0;
    for (const SameContentRow& peer : inputs.same_content_elsewhere) {
        // Path and ticket must match as a pair: a fact for (a.cpp, T2) does not admit a row for
        // a.cpp in T3.
        const bool named = std::find(pairs.begin(), pairs.end(), std::pair{peer.path, peer.other_task_id}) != pairs.end();
        if (!named) continue;
        // Read again before every proposal, so this call's own proposals count toward the cap.
        auto this_week = db::queries::pending_moves_this_week(connection, receipt.project_id,
                                                              db::queries::PendingMoveSource::SameBlob);
        if (!this_week) return fail(this_week.error());
        // With 49 moves this week one more may be added; at 50 the loop ends, since every row
        // counts against the same project.
        if (*this_week >= kSameBlobMovesPerWeek) {
            logging::warn(kTarget, "same-blob move not proposed: weekly cap reached", {{"project_id", receipt.project_id}});
            return inserted;
        }
        auto target = db::queries::find_task_in_project(connection, receipt.project_id, peer.other_task_id);
        if (!target) return fail(target.error());
        if (!*target) continue;
        if ((*target)->status == "done" || (*target)->status == "archived") continue;
        auto human = spec_authorship(connection, receipt.project_id, AuthorshipTask{(*target)->id, (*target)->created_at});
        if (!human) return fail(human.error());
        if (!*human) continue;
        db::queries::NewPendingMove move;
        move.project_id = receipt.project_id;
        move.receipt_id = receipt.id;
        move.path = peer.path;
        move.from_task_id = receipt.task_id;
        move.to_task_id = peer.other_task_id;
        move.blob_oid = peer.blob_id;
        move.source = db::queries::PendingMoveSource::SameBlob;
        auto added = db::queries::insert_pending_move(connection, move);
        if (!added) return fail(added.error());
        // A false result is not an error, but nothing is counted for it.
        if (*added) ++inserted;
    }
    return inserted;
}

void propose_same_blob_moves_logged(db::Connection& connection, const ReceiptInputs& inputs,
                                    const TicketReceipt& receipt) noexcept {
    // An exception leaving a noexcept function would terminate the program.
    try {
        auto proposed = propose_same_blob_moves(connection, inputs, receipt);
        if (!proposed) {
            logging::warn(kTarget, "same-blob moves not proposed",
                          {{"receipt_id", receipt.id}, {"error", proposed.error().to_string()}});
        }
    } catch (const std::exception& failure) {
        logging::warn(kTarget, "same-blob moves not proposed", {{"receipt_id", receipt.id}, {"error", failure.what()}});
    }
}

}  // namespace kestrune::services::receipt

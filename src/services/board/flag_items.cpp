// The flag items of a ticket and the whole-ticket answer they are read against.
#include <algorithm>

#include "db/queries/flag_actions.hpp"
#include "db/queries/pending_moves.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/tasks.hpp"
#include "services/board/task_flags.hpp"
#include "services/receipt/claims_attention.hpp"
#include "services/receipt/flag_answer.hpp"
#include "services/receipt/path_rules.hpp"

namespace kestrune::services::board {

namespace {

using db::queries::FlagActionKind;

bool is_move(FlagActionKind action) {
    return action == FlagActionKind::MoveExisting || action == FlagActionKind::MoveNew;
}

// The keyed answer of the claim, else the last answer given on the judged receipt to exactly the
// claim's paths.
std::optional<FlagAction> find_answer(const std::vector<FlagAction>& latest, const ClaimEntry& claim,
                                      const std::string& receipt_id) {
    // A key match wins whichever receipt it was given on; answer_for_claim then decides whether
    // such an answer still counts.
    for (const auto& action : latest) {
        if (action.label_key == claim.label_key) return action;
    }
    // Searched from the back, so the last matching answer in the list wins. The paths must be
    // equal as a whole: an answer to two paths does not fit a claim on one of them.
    for (auto it = latest.rbegin(); it != latest.rend(); ++it) {
        if (it->receipt_id == receipt_id && it->paths == claim.paths) return *it;
    }
    return std::nullopt;
}

// An answer of another receipt (or of none) gives way to the judged receipt's whole-ticket answer,
// which then stands for the claim (its key and paths, no target). A move answered on another
// receipt never counts: its files were judged on that receipt.
std::optional<FlagAction> answer_for_claim(const std::vector<FlagAction>& latest, const ClaimEntry& claim,
                                           const std::string& receipt_id, const std::optional<FlagAction>& whole) {
    // Example: the claim's answer was given on receipt r1 and r2 is now judged. With a
    // whole-ticket answer on r2, that one is returned; without it the r1 answer stands, unless it
    // was a move, which gives none.
    auto answer = find_answer(latest, claim, receipt_id);
    if (answer && is_move(answer->action) && answer->receipt_id != receipt_id) answer.reset();
    const bool of_receipt = answer && answer->receipt_id == receipt_id;
    if (!of_receipt && whole) {
        FlagAction standing = *whole;
        standing.label_key = claim.label_key;
        standing.paths = claim.paths;
        standing.to_task_id.reset();
        return standing;
    }
    return answer;
}

// An error means a failed read. No id, or an id that names no task in this project, gives an empty
// name, so an answer or move whose target is gone still loads.
Result<std::optional<std::string>> task_name_in_project(db::Connection& connection, const std::string& project_id,
                                                        const std::optional<std::string>& task_id) {
    if (!task_id) return std::optional<std::string>{};
    auto task = db::queries::find_task_in_project(connection, project_id, *task_id);
    if (!task) return fail(task.error());
    if (!*task) return std::optional<std::string>{};
    return std::optional<std::string>{(*task)->name};
}

bool claims_path(const ClaimEntry& claim, std::string_view move_path) {
    // Both sides go through slash_path, so two spellings that it maps to one text compare equal.
    const std::string slashed = receipt::slash_path(move_path);
    return std::any_of(claim.paths.begin(), claim.paths.end(),
                       [&](const std::string& path) { return receipt::slash_path(path) == slashed; });
}

// Keeps the order of `moves` and copies each match, so a move whose path stands in two claims is
// listed under both.
Result<std::vector<FlagMove>> moves_of_claim(db::Connection& connection, const std::string& project_id,
                                             const ClaimEntry& claim, const std::vector<PendingMove>& moves) {
    std::vector<FlagMove> kept;
    for (const auto& move : moves) {
        if (!claims_path(claim, move.path)) continue;
        auto name = task_name_in_project(connection, project_id, move.to_task_id);
        if (!name) return fail(name.error());
        kept.push_back(FlagMove{move, std::move(*name)});
    }
    return kept;
}

}  // namespace

bool is_review_or_done(std::string_view status) { return status == "review" || status == "done"; }

Result<WholeTicketAnswer> whole_ticket_answer(db::Connection& connection, std::string_view task_id,
                                              std::string_view receipt_id) {
    auto answer = db::queries::latest_flag_action_for_label(connection, task_id, std::nullopt);
    if (!answer) return fail(answer.error());
    // Only the latest whole-ticket answer is looked at. If it belongs to another receipt the
    // result is empty, and no older answer is searched for.
    if (!*answer || (*answer)->receipt_id != receipt_id) return WholeTicketAnswer{};
    auto verdict = db::queries::latest_verdict_for_receipt(connection, receipt_id);
    if (!verdict) return fail(verdict.error());
    bool verdict_after = false;
    // Stored times are canonical, so text order is time order.
    if (*verdict && (*verdict)->created_at >= (*answer)->created_at) {
        // Reached also when verdict and answer carry the same stamp, as the comparison is
        // inclusive. A later verdict alone is not enough: it must also be unanswered for
        // verdict_after to be set.
        auto unanswered = receipt::verdict_unanswered(connection, receipt_id);
        if (!unanswered) return fail(unanswered.error());
        verdict_after = *unanswered;
    }
    return WholeTicketAnswer{std::move(*answer), verdict_after};
}

// True while a ticket in review or done, sent back as a whole, still has an item without an answer
// of its own since then. A verdict that came after the send-back and is unanswered ends the debt.
Result<bool> owes_answers_since_send_back(db::Connection& connection, const WholeTicketAnswer& whole, bool in_review,
                                          const std::vector<FlagItem>& items) {
    if (!whole.answer || whole.verdict_after || !in_review || whole.answer->action != FlagActionKind::SendBack) {
        return false;
    }
    // With no items there is nothing to answer one by one, so the send-back itself remains owed.
    if (items.empty()) return true;
    auto after = db::queries::flag_action_ids_after(connection, whole.answer->task_id, whole.answer->id);
    if (!after) return fail(after.error());
    // If the actions after the send-back are A and B, items answered by A and B owe nothing. One
    // item without an answer, or with an answer outside that list, makes the result true.
    return std::any_of(items.begin(), items.end(), [&](const FlagItem& item) {
        return !item.answer || std::find(after->begin(), after->end(), item.answer->id) == after->end();
    });
}

Result<std::vector<FlagItem>> load_flag_items(db::Connection& connection, std::string_view task_id) {
    auto judged = receipt::task_attention_claims(connection, task_id);
    if (!judged) return fail(judged.error());
    // A ticket without judged claims has no items, which is not an error.
    if (!*judged) return std::vector<FlagItem>{};
    // A reference into `judged`. The loop below moves only the claims out, so the receipt stays
    // intact for every item.
    const TicketReceipt& of = (*judged)->receipt;
    auto moves = db::queries::pending_moves_from_task(connection, of.project_id, task_id);
    if (!moves) return fail(moves.error());
    auto latest = db::queries::latest_flag_actions_per_label(connection, task_id);
    if (!latest) return fail(latest.error());
    // Read once and shared by all claims, so each item is weighed against the same whole-ticket
    // answer.
    auto whole = whole_ticket_answer(connection, task_id, of.id);
    if (!whole) return fail(whole.error());
    auto task = db::queries::get_task_row(connection, std::string(task_id));
    if (!task) return fail(task.error());
    const bool in_review = is_review_or_done(task->status);

    std::vector<FlagItem> items;
    items.reserve((*judged)->claims.size());
    for (auto& claim : (*judged)->claims) {
        FlagItem item;
        item.answer = answer_for_claim(*latest, claim, of.id, whole->answer);
        if (item.answer) {
            auto name = task_name_in_project(connection, of.project_id, item.answer->to_task_id);
            if (!name) return fail(name.error());
            item.answer_target_name = std::move(*name);
            // Matched by id, since answer_for_claim hands out a copy with the claim's own key and
            // paths.
            const bool is_whole_after_verdict =
                whole->verdict_after && whole->answer && item.answer->id == whole->answer->id;
            // A send-back shows as returned only while the ticket is in review or done. A later
            // unanswered verdict cancels this for the whole-ticket send-back, but not for one
            // given on the claim itself.
            item.returned = item.answer->action == FlagActionKind::SendBack && in_review && !is_whole_after_verdict;
        }
        auto claim_moves = moves_of_claim(connection, of.project_id, claim, *moves);
        if (!claim_moves) return fail(claim_moves.error());
        item.moves = std::move(*claim_moves);
        // Moved last, because the answer and the moves were both matched against the claim.
        item.claim = std::move(claim);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace kestrune::services::board

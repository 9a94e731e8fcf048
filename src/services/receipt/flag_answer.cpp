/*
 * Stores a developer's answer to one flagged item of a receipt and, once every item is answered,
 * the verdict the answers imply together. record_flag_answer runs all steps under one savepoint:
 * the claim label, the answer row, for a move the transfer of file evidence, and last the verdict,
 * which is linked to the answer row. A failed step, or a move that transfers nothing, rolls all of
 * it back. New receipt builds are queued only after the savepoint has ended well. The link is also
 * how verdict_unanswered later tells such a verdict from one the developer gave directly.
 */
#include "services/receipt/flag_answer.hpp"

#include <algorithm>

#include "db/connection.hpp"
#include "db/queries/claim_labels_evidence.hpp"
#include "db/queries/policy_calibration.hpp"
#include "db/queries/policy_ledger.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/savepoint.hpp"
#include "services/judgement/alert_state.hpp"
#include "services/policy/reattribute.hpp"
#include "services/receipt/reflex.hpp"
#include "services/receipt/run.hpp"

namespace kestrune::services::receipt {

namespace {

namespace q = db::queries;

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::flag_answer";
constexpr std::string_view kSavepoint = "flag_answer";

// Only a move to an existing ticket says the work belongs elsewhere; a move to a new ticket and a
// send-back both mean it was not expected. The switch has no default, so compilers that check enum
// switches can point out a kind that was added but not handled.
q::ClaimLabelValue label_of(FlagActionKind action) {
    switch (action) {
        case FlagActionKind::Keep: return q::ClaimLabelValue::Expected;
        case FlagActionKind::MoveExisting: return q::ClaimLabelValue::NotMine;
        case FlagActionKind::MoveNew:
        case FlagActionKind::SendBack: return q::ClaimLabelValue::NotExpected;
    }
    return q::ClaimLabelValue::NotExpected;
}

// Both kinds need `to_task_id`, transfer evidence and lead to two receipt builds.
bool is_move(FlagActionKind action) { return action == FlagActionKind::MoveExisting || action == FlagActionKind::MoveNew; }

// Sorting makes the stored paths independent of the order in which the item lists its files. The
// same list serves the label, the answer row and the transfer of evidence.
std::vector<std::string> sorted_paths(const FlagAnswerItem& item) {
    std::vector<std::string> paths;
    paths.reserve(item.files.size());
    for (const FlaggedFile& file : item.files) paths.push_back(file.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The claim label of the item's first answer, with its calibration count and the reflex check.
// A label already stored under the item's key is left alone and counts nothing again.
Result<void> label_first_answer(db::Connection& connection, const FlagAnswer& answer,
                                const std::vector<std::string>& paths) {
    auto exists = q::claim_label_exists(connection, answer.item.hash);
    if (!exists) return fail(exists.error());
    if (*exists) return {};
    auto alert_receipt = q::list_task_alerts(connection, answer.task_id);
    if (!alert_receipt) return fail(alert_receipt.error());
    auto ledger = q::get_ledger_entry(connection, answer.receipt_id);
    if (!ledger) return fail(ledger.error());
    const q::ClaimLabelValue label = label_of(answer.action);
    q::NewClaimLabel row;
    row.claim_hash = answer.item.label_key;
    row.project_id = answer.project_id;
    row.ticket_id = answer.task_id;
    row.receipt_id = answer.receipt_id;
    row.paths = paths;
    row.label = label;
    row.ms_to_tap = answer.ms_to_tap;
    row.provenance_class = answer.item.provenance_class;
    // The outer result tells whether the read worked, the inner one whether there is an entry. A
    // receipt without a ledger entry still gets its label, with `posterior` left at its default.
    if (*ledger) row.posterior = (*ledger)->posterior;
    row.created_at = answer.created_at;
    q::ClaimLabelContext context;
    context.interrupt_receipt_id = *alert_receipt;
    // A move to a new ticket also carries a `to_task_id`, but it is not put into the label's
    // context.
    if (answer.action == FlagActionKind::MoveExisting) context.belongs_to_task_id = answer.to_task_id;
    context.source = q::ClaimLabelSource::Sheet;
    auto inserted = q::insert_claim_label(connection, row, context);
    if (!inserted) return fail(inserted.error());
    // Stops before the count, so that a label which was not inserted does not raise the
    // calibration numbers.
    if (!*inserted) return {};
    if (auto counted = q::add_calibration_counts(connection, answer.project_id, label); !counted) {
        return fail(counted.error());
    }
    // Comes after the insert and the count, so the check runs with this answer already included.
    if (auto reflex = check_reflex_labels(connection, answer.project_id); !reflex) return fail(reflex.error());
    return {};
}

// The verdict every item's answer implies together, written and linked to the answer that
// completed them; none while an item is unanswered, while the developer's own verdict on the
// receipt waits for an answer, or when the receipt is a risk alert (a risk is never settled by
// answering its scope flags).
Result<std::optional<std::string>> record_implied_verdict(db::Connection& connection, const FlagAnswer& answer,
                                                          std::string_view flag_action_id) {
    using None = std::optional<std::string>;
    auto unanswered = verdict_unanswered(connection, answer.receipt_id);
    if (!unanswered) return fail(unanswered.error());
    if (*unanswered) return None();
    auto receipt = q::find_receipt(connection, answer.receipt_id);
    if (!receipt) return fail(receipt.error());
    // A receipt that is not found gives no verdict but is no error, so the answer itself is kept.
    if (!*receipt) return None();
    auto state = judgement::receipt_alert_state(connection, **receipt, std::nullopt);
    if (!state) return fail(state.error());
    if (state->kind == judgement::ZerkAlertState::Kind::Alert && state->alert == judgement::AlertKind::Risk) {
        return None();
    }
    std::vector<FlagActionKind> actions;
    std::vector<std::string> item_keys;
    for (const FlagAnswerItem& item : answer.items) {
        item_keys.push_back(item.label_key);
        // The item being answered takes its action from this answer, because the list handed in
        // may still show its earlier action or an open state.
        if (item.label_key == answer.item.label_key) {
            actions.push_back(answer.action);
            continue;
        }
        // One item without a settled answer is enough to hold the verdict back: with three items
        // and two answered, the function returns none.
        if (!item.latest_action || item.answer_open) return None();
        actions.push_back(*item.latest_action);
    }
    auto earlier = q::flag_actions_after_last_verdict(connection, answer.task_id, answer.receipt_id, item_keys);
    if (!earlier) return fail(earlier.error());
    // These actions weigh as much as those of the current items, so a single SendBack among them
    // makes the verdict off_plan.
    for (const q::FlagAction& action : *earlier) actions.push_back(action.action);
    auto any = [&](FlagActionKind kind) { return std::find(actions.begin(), actions.end(), kind) != actions.end(); };
    // The strongest answer wins: Keep with SendBack gives off_plan, Keep with MoveExisting gives
    // on_plan, and MoveExisting alone leaves not_mine.
    std::string verdict = "not_mine";
    if (any(FlagActionKind::MoveNew) || any(FlagActionKind::SendBack)) {
        verdict = "off_plan";
    } else if (any(FlagActionKind::Keep)) {
        verdict = "on_plan";
    }
    auto verdict_id = q::insert_receipt_verdict(connection, answer.receipt_id, verdict, std::nullopt, answer.created_at);
    if (!verdict_id) return fail(verdict_id.error());
    // Without this link verdict_unanswered would take the new verdict for the developer's own, and
    // later answers on the receipt would stop early without a verdict.
    if (auto linked = q::link_flag_action_to_verdict(connection, flag_action_id, *verdict_id); !linked) {
        return fail(linked.error());
    }
    return None(std::move(verdict));
}

}  // namespace

Result<bool> verdict_unanswered(db::Connection& connection, std::string_view receipt_id) {
    auto verdict = q::latest_verdict_for_receipt(connection, receipt_id);
    if (!verdict) return fail(verdict.error());
    // No verdict at all, or one carried over from elsewhere, leaves nothing waiting for an answer.
    if (!*verdict || (*verdict)->carried_from) return false;
    auto answered = q::flag_action_exists_for_verdict(connection, (*verdict)->id);
    if (!answered) return fail(answered.error());
    return !*answered;
}

Result<FlagAnswerRecorded> record_flag_answer(db::Connection& connection, const FlagAnswer& answer) {
    // Checked before the savepoint opens, so there is nothing to undo; the later uses of
    // `*answer.to_task_id` rely on it.
    if (is_move(answer.action) && !answer.to_task_id) {
        return fail(AppError::invalid("to_task_id is required to move to a ticket"));
    }
    const std::vector<std::string> paths = sorted_paths(answer.item);
    auto savepoint = db::Savepoint::begin(connection, kSavepoint);
    if (!savepoint) return fail(savepoint.error());
    // The steps sit in a lambda so that each early return still reaches the one place below that
    // ends the savepoint.
    auto work = [&]() -> Result<FlagAnswerRecorded> {
        if (auto labelled = label_first_answer(connection, answer, paths); !labelled) return fail(labelled.error());
        q::NewFlagAction row;
        row.project_id = answer.project_id;
        row.task_id = answer.task_id;
        row.receipt_id = answer.receipt_id;
        row.label_key = answer.item.label_key;
        row.action = answer.action;
        row.to_task_id = answer.to_task_id;
        row.paths = paths;
        row.created_at = answer.created_at;
        auto flag_action_id = q::insert_flag_action(connection, row);
        if (!flag_action_id) return fail(flag_action_id.error());
        // Zero moved files return here before any verdict is derived, and the flag makes the code
        // below undo the label and answer already written.
        if (is_move(answer.action)) {
            auto moved = policy::reattribute_file_evidence(connection, answer.project_id, answer.task_id,
                                                           *answer.to_task_id, paths);
            if (!moved) return fail(moved.error());
            if (*moved == 0) return FlagAnswerRecorded{.nothing_moved = true, .verdict = std::nullopt};
        }
        // Runs last because it needs the id of the stored answer to link the verdict to it.
        auto verdict = record_implied_verdict(connection, answer, *flag_action_id);
        if (!verdict) return fail(verdict.error());
        return FlagAnswerRecorded{.nothing_moved = false, .verdict = std::move(*verdict)};
    };
    auto recorded = work();
    // A move that moved nothing is refused as a whole: the label, counts and answer go with it.
    const bool keep = recorded && !recorded->nothing_moved;
    // Serves only as the reason for the rollback. The caller does not receive this error but a
    // successful result with `nothing_moved` set.
    const AppError undo = AppError::internal("nothing moved");
    // A null cause keeps the work; otherwise the savepoint is undone for the step's own error or,
    // when no step failed, for `undo`.
    auto ended = db::end_savepoint(std::move(*savepoint), keep ? nullptr : (recorded ? &undo : &recorded.error()),
                                   {kTarget, "flag answer: savepoint not rolled back"});
    // The error of the failed step takes precedence over trouble with ending the savepoint, which
    // fails the call only when the work was to be kept.
    if (!recorded) return recorded;
    if (keep && !ended) return fail(ended.error());
    // Queued after the savepoint, so no build is asked for a move that was undone. Both tickets
    // need one, as evidence left the first and joined the second.
    if (keep && is_move(answer.action)) {
        queue_receipt_build(connection, answer.project_id, answer.task_id, ReceiptTrigger::Manual);
        queue_receipt_build(connection, answer.project_id, *answer.to_task_id, ReceiptTrigger::Manual);
    }
    return recorded;
}

}  // namespace kestrune::services::receipt

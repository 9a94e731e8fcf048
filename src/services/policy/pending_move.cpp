/*
 * Decides stored proposals and works out which moves a receipt's facts still offer. A confirmation
 * runs its checks, row moves, marking and receipt fact through confirm_in_savepoint, and the
 * result tells the outer function whether to queue the two rebuilds. A dismissal is a single
 * update and opens no savepoint. Both answer by reading the row back through decided. Refusals
 * travel as a successful Result holding an outcome, so callers must look at the outcome as well as
 * at the error.
 */
#include "services/policy/pending_move.hpp"

#include "db/connection.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "db/savepoint.hpp"
#include "services/policy/reattribute.hpp"
#include "services/receipt/authorship.hpp"
#include "services/receipt/rules_scan.hpp"
#include "services/receipt/worker.hpp"

namespace kestrune::services::policy {

namespace {

namespace queries = db::queries;

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::policy::pending_move";
constexpr std::string_view kSavepoint = "policy_move";
constexpr db::RollbackReport kRollbackReport{kTarget, "pending move: savepoint not rolled back"};

// The move stays empty here, so callers can take a filled move as the sign of a decided row.
MoveDecision outcome(MoveOutcome kind) { return MoveDecision{kind, std::nullopt}; }

// The row again after the change: the answer shows what is stored, not what was meant.
Result<MoveDecision> decided(db::Connection& connection, std::string_view move_id) {
    auto again = queries::get_pending_move(connection, move_id);
    if (!again) return fail(again.error());
    if (!*again) return outcome(MoveOutcome::NotFound);
    return MoveDecision{MoveOutcome::Decided, std::move(*again)};
}

// Exact text match: any other status, even an unknown one, leaves the ticket open as a target.
bool closed_status(std::string_view status) { return status == "done" || status == "archived"; }

// The checks and the move, inside the savepoint: every outcome but `Decided` has changed nothing.
Result<MoveDecision> confirm_in_savepoint(db::Connection& connection, std::string_view project_id,
                                          std::string_view move_id) {
    auto row = queries::get_pending_move(connection, move_id);
    if (!row) return fail(row.error());
    // A row of another project gets the same answer as a missing one, so the caller learns nothing
    // about moves outside its project.
    if (!*row || (*row)->project_id != project_id) return outcome(MoveOutcome::NotFound);
    // Refers into row, which must stay alive and unmoved until the last use below.
    const queries::PendingMove& move = **row;
    if (move.status != queries::PendingMoveStatus::Pending) return outcome(MoveOutcome::AlreadyDecided);
    auto target = queries::find_task_in_project(connection, move.project_id, move.to_task_id);
    if (!target) return fail(target.error());
    if (!*target) return outcome(MoveOutcome::TargetMissing);
    if (closed_status((*target)->status)) return outcome(MoveOutcome::TargetIneligible);
    auto human = receipt::spec_authorship(connection, move.project_id,
                                          receipt::AuthorshipTask{(*target)->id, (*target)->created_at});
    if (!human) return fail(human.error());
    if (!*human) return outcome(MoveOutcome::TargetIneligible);
    auto moved = move_file_rows(connection, move);
    if (!moved) return fail(moved.error());
    // Returns before the proposal is marked, so it stays pending and can still be confirmed later
    // if rows of the file turn up.
    if (*moved == 0) return outcome(MoveOutcome::NothingToMove);
    // The status was tested above, under the same lock; the answer adds nothing.
    auto marked = queries::decide_pending_move(connection, move.id, queries::PendingMoveStatus::Confirmed);
    if (!marked) return fail(marked.error());
    auto latest = queries::latest_receipt_for_task(connection, move.from_task_id);
    if (!latest) return fail(latest.error());
    // A source ticket without a receipt has nowhere to keep the fact; the move still counts as
    // decided.
    if (*latest) {
        auto appended = append_receipt_facts(connection, **latest, {reattributed_fact(move.path, move.to_task_id)});
        if (!appended) return fail(appended.error());
    }
    return decided(connection, move.id);
}

}  // namespace

Result<MoveDecision> confirm_pending_move(db::Connection& connection, std::string_view project_id,
                                          std::string_view move_id) {
    auto decision = db::in_savepoint(connection, kSavepoint, kRollbackReport,
                                     [&] { return confirm_in_savepoint(connection, project_id, move_id); });
    if (!decision) return decision;
    // Refusals pass through without a rebuild, since no evidence changed hands.
    if (decision->outcome == MoveOutcome::Decided && decision->move) {
        // Both receipts change: the source loses the file's evidence, the target gains it. Queued
        // only now that the move is committed to the caller's view of the database.
        const queries::PendingMove& move = *decision->move;
        receipt::enqueue_manual_receipt(connection, move.project_id, move.from_task_id);
        receipt::enqueue_manual_receipt(connection, move.project_id, move.to_task_id);
    }
    return decision;
}

Result<MoveDecision> dismiss_pending_move(db::Connection& connection, std::string_view project_id,
                                          std::string_view move_id) {
    auto row = queries::get_pending_move(connection, move_id);
    if (!row) return fail(row.error());
    if (!*row || (*row)->project_id != project_id) return outcome(MoveOutcome::NotFound);
    // No status test comes first: the update reports whether it took effect, and false is read as
    // a row that was no longer pending.
    auto marked = queries::decide_pending_move(connection, move_id, queries::PendingMoveStatus::Dismissed);
    if (!marked) return fail(marked.error());
    if (!*marked) return outcome(MoveOutcome::AlreadyDecided);
    return decided(connection, move_id);
}

Result<std::vector<ProposedMove>> receipt_pending_moves(db::Connection& connection, std::string_view project_id,
                                                        std::string_view task_id, std::string_view facts_json) {
    std::vector<ProposedMove> proposed;
    const std::string project(project_id);
    // The pairs are taken by non-const reference so that their strings can be moved into the
    // answer at the end of the pass; the lookups before that still need them.
    for (auto& [path, to_task_id] : receipt::parse_facts(facts_json)) {
        auto stored = queries::find_pending_move(connection, project_id, task_id, to_task_id, path);
        if (!stored) return fail(stored.error());
        // A decided row silences its fact, while a fact without any row is still offered. With
        // facts for a (pending), b (dismissed) and c (no row), the answer lists a with its id and
        // c without one, provided both targets exist.
        if (*stored && (*stored)->status != queries::PendingMoveStatus::Pending) continue;
        auto target = queries::find_task_in_project(connection, project, to_task_id);
        if (!target) return fail(target.error());
        if (!*target) continue;
        std::optional<std::string> move_id;
        if (*stored) move_id = (*stored)->id;
        proposed.push_back(ProposedMove{std::move(path), std::move(to_task_id), (*target)->name, std::move(move_id)});
    }
    return proposed;
}

// Turns the two enums into text and copies the rest, so the view does not depend on the row's
// lifetime.
PendingMoveView pending_move_view(const queries::PendingMove& move) {
    return PendingMoveView{move.id,
                           move.receipt_id,
                           move.path,
                           move.from_task_id,
                           move.to_task_id,
                           std::string(queries::pending_move_source_text(move.source)),
                           std::string(queries::pending_move_status_text(move.status)),
                           move.created_at,
                           move.decided_at};
}

}  // namespace kestrune::services::policy

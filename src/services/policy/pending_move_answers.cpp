/*
 * Wraps the move functions in the database lock for the page. Listing reads and converts the rows
 * under one hold. Answering finds the move's project, passes the decision on to confirm or dismiss
 * within the same hold, and lets the lock go before it sends a notice.
 */
#include "services/policy/pending_move_answers.hpp"

#include <string>

#include "db/lock_guard.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::services::policy {

namespace {

namespace queries = db::queries;

// What the page reloads after a decision: the receipts of both tickets are rebuilt.
const std::string kNoticeEntity = "task_report";

}  // namespace

Result<std::vector<PendingMoveView>> list_pending_move_views(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                                             std::string_view project_id) {
    auto held = db::lock_db(db, label);
    if (!held) return fail(held.error());
    auto moves = queries::pending_moves_by_status(**held, project_id, queries::PendingMoveStatus::Pending);
    if (!moves) return fail(moves.error());
    std::vector<PendingMoveView> views;
    views.reserve(moves->size());
    for (const queries::PendingMove& move : *moves) views.push_back(pending_move_view(move));
    return views;
}

Result<MoveDecision> answer_pending_move(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                         sync::EntityEvents* events, std::string_view move_id, MoveAnswer answer) {
    // Declared outside the block so that the result outlives the lock; every path that reaches the
    // notice has overwritten this default.
    Result<MoveDecision> decision = MoveDecision{};
    {
        auto held = db::lock_db(db, label);
        if (!held) return fail(held.error());
        auto row = queries::get_pending_move(**held, move_id);
        if (!row) return fail(row.error());
        if (!*row) return MoveDecision{MoveOutcome::NotFound, std::nullopt};
        // The move's own project: the id alone names it, and the decision stays inside it.
        const std::string project_id = (*row)->project_id;
        decision = answer == MoveAnswer::Confirm ? confirm_pending_move(**held, project_id, move_id)
                                                 : dismiss_pending_move(**held, project_id, move_id);
    }
    // Refusals, errors and a null events pointer send nothing; the decision is returned either
    // way.
    if (decision && decision->outcome == MoveOutcome::Decided && decision->move && events) {
        // The span points at the one static string, so no list is built for the call.
        events->notify(decision->move->project_id, std::span<const std::string>(&kNoticeEntity, 1));
    }
    return decision;
}

}  // namespace kestrune::services::policy

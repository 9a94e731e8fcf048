// The page's side of proposed moves: the project's waiting proposals, and the user's confirmation
// or dismissal of one, each under one hold of the main database lock labelled by the caller.
//
// A decision looks the move up by id alone and decides it within the move's own project. The
// entities-changed notice ("task_report" for the move's project) is queued only for a decided
// move, after the lock is released, so the page never reloads into a view the lock still hides.
// Who may decide (the user, through the page) is the caller's check.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "services/policy/pending_move.hpp"

namespace kestrune::db {
class DbMutex;
}
namespace kestrune::sync {
class EntityEvents;
}

namespace kestrune::services::policy {

// The project's pending moves, oldest first (`created_at`, then id); an unknown project has none.
Result<std::vector<PendingMoveView>> list_pending_move_views(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                                             std::string_view project_id);

enum class MoveAnswer { Confirm, Dismiss };

// `NotFound` also when no move has that id at all. A poisoned lock fails with the lock's error.
Result<MoveDecision> answer_pending_move(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                         sync::EntityEvents* events, std::string_view move_id, MoveAnswer answer);

}  // namespace kestrune::services::policy

// Closing one sync conflict with an action the page chose (`keep_theirs`, `restore_mine`,
// `leave_deleted`, `restore`, `dismiss`).
//
// The checks run in a fixed order, each before the next is looked at: the conflict exists
// (NotFound "conflict not found: <id>"); its project and status are readable (Internal with the
// database's own text); this member's cached role on the project is exactly "maintainer" (refused
// NotPermitted otherwise, a project without sync state included); the kind is known and takes the
// action (BadAction); the conflict is still pending (Conflict "conflict <id> is already resolved").
// So an editor is refused even for a bad action, and a bad action is reported before the status.
// Then the action runs and the conflict is marked resolved; a restoring action that fails leaves
// the conflict pending, so the developer can choose again. A restored value's operation commits
// in its own transaction first: if marking then fails, the value stays and a repeated request
// finds it in place, builds nothing and closes the conflict.
//
// The main database lock ("sync_resolve::resolve_conflict") and then the version-history lock are
// held from the first read to the answer, so two resolutions, or a resolution and any other local
// write, never interleave.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/sharing/conflict_actions.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::sharing {

inline constexpr char kResolveConflictLabel[] = "sync_resolve::resolve_conflict";
// The one role that resolves a shared project's conflicts; editors and viewers are told so.
inline constexpr std::string_view kConflictResolverRole = "maintainer";

// Whether a member whose cached role is `role` (none: the project is not shared) may resolve.
inline bool may_resolve_conflicts(const std::optional<std::string>& role) { return role == kConflictResolverRole; }

struct ConflictResolver {
    std::shared_ptr<db::DbMutex> db;
    sync::LocalWriteRoad::VersionDb* version_db = nullptr;  // null: no version history
    const sync::LocalWriteRoad* road = nullptr;
};

// Answers whether the action built an operation (`op_built`).
ResolveResult<bool> resolve_conflict(const ConflictResolver& resolver, std::string_view conflict_id,
                                     std::string_view action, sync::WriteActor actor);

}  // namespace kestrune::services::sharing

// What closing one sync conflict may do, per kind, and the two actions that change local rows:
// writing a field's losing local value back (`restore_mine`) and recreating a deleted row from the
// version history (`restore`). Neither writes a row itself: each builds one operation and hands it
// to the local-write road, so the restored value reaches the other members like any local edit
// and the page hears `entities-changed` with the row's kind.
//
// The caller holds the main database lock and then the version-history lock for the whole
// resolution; the road it passes must be the one made for that hold (`holding_version`).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "db/queries/sync_conflicts.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::sharing {

// Refusals that the page reports in their own words, beside the general error kinds.
enum class ResolveRefusal {
    NotPermitted,    // only maintainers close conflicts
    BadAction,       // the action does not fit the conflict's kind, or names no restorable column
    RowUnavailable,  // the row, or what it would be rebuilt from, is not there
};

struct RefusedResolve {
    ResolveRefusal why;
    std::string message;
};

// A restoring action whose write failed. The API edge decides whether the failure means that a
// row the restored one depends on is gone (a constraint of the table), so it keeps the cause.
enum class RestoreWrite { Field, Row };
struct FailedRestoreWrite {
    RestoreWrite which;
    std::string entity;
    std::string entity_id;
    AppError error;
};

using ResolveFailure = std::variant<AppError, RefusedResolve, FailedRestoreWrite>;
template <typename T>
using ResolveResult = std::expected<T, ResolveFailure>;

// A kind outside the four is an internal error ("sync_conflict has unknown kind '<kind>'"); an
// action the kind does not take is refused with the kind's actions listed in their fixed order.
// Actions compare byte for byte.
ResolveResult<void> validate_conflict_action(std::string_view action, std::string_view kind);

// A stored conflict value as the column it returns to would hold it: NULL is JSON null; a column
// whose declared type names INT (checked first), else CHAR, CLOB or TEXT, keeps the text as a
// string for text types; any other type, or none, takes the text as JSON when it is one complete
// JSON text and as a string otherwise. "42" in an INTEGER column is 42, in a VARCHAR(20) "42".
nlohmann::json coerce_to_column_affinity(const std::optional<std::string>& declared_type,
                                         const std::optional<std::string>& value);

using Conflict = db::queries::ConflictEntry;

struct ConflictActionContext {
    db::Connection& db;                 // the main connection, held
    db::Connection* version_db;         // the held version-history connection; null: none is open
    const sync::LocalWriteRoad& road;   // the road of that hold
    std::string_view project_id;        // the conflict's project
    sync::WriteActor actor;             // who resolves; every operation built here carries it
};

// Each answers whether an operation was built and applied: false when the row already holds the
// value (`restore_mine`) or exists again (`restore`), so nothing needed writing. `restore` brings
// back only a row of the conflict's own project: a kept row of that id from another project counts
// as no usable history. A received create settled against the deletion of a row it cannot stand
// without (a comment's task) brings that row back from the history first.
ResolveResult<bool> restore_mine_field(const ConflictActionContext& context, const Conflict& conflict);
ResolveResult<bool> restore_deleted_row(const ConflictActionContext& context, const Conflict& conflict);

}  // namespace kestrune::services::sharing

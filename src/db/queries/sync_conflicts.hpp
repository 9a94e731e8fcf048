// The `sync_conflict` rows: writing one, settling pending ones that a later received write makes
// moot, the one-integrity-row-per-operation probe, and the reads and the closing of a conflict
// that the page lists and resolves.
//
// Constant SQL with bound values; the caller holds the connection (inside the apply transaction
// for everything but the integrity rows, which are written after it rolled back).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct ConflictRow {
    std::string_view project_id, op_id;
    std::string_view kind;  // "field", "delete", "rejected", "integrity"
    std::string_view entity, entity_id;
    std::optional<std::string> field, losing_value, winning_value;
    std::string_view losing_actor, winning_actor;
};

// `id`, `status` ("pending") and `created_at` take the table defaults.
Result<void> insert_conflict(Connection& connection, const ConflictRow& row);

// Whether the value of one column of one row here was last written by this device: the latest
// other operation than `op_id` that set it (a create, or an update whose patch names it; unsent
// ones last) is this device's own. None when no recorded operation set it (a row from before
// the project was shared).
Result<std::optional<bool>> field_last_written_here(Connection& connection, std::string_view entity,
                                                    std::string_view entity_id, std::string_view column,
                                                    std::string_view op_id);
// Marks the pending `field` conflicts of one column of one row resolved.
Result<void> resolve_field_conflicts(Connection& connection, std::string_view project_id, std::string_view entity,
                                     std::string_view entity_id, std::string_view field);
// Removes the pending `field` conflict that one received operation recorded for one column of one
// row (the value here did not lose after all).
Result<void> drop_field_conflict(Connection& connection, std::string_view project_id, std::string_view op_id,
                                 std::string_view entity_id, std::string_view field);
// Marks the pending `delete` conflicts of one row resolved.
Result<void> resolve_delete_conflicts(Connection& connection, std::string_view project_id, std::string_view entity,
                                      std::string_view entity_id);

// One listed conflict; the optional columns are none for NULL. Reads are strict: a NULL or a value
// of another type in a required column fails the read (and a list with it), never a blank.
struct ConflictEntry {
    std::string id, op_id, kind, entity, entity_id;
    std::optional<std::string> field, losing_value, winning_value;
    std::string losing_actor, winning_actor, created_at;
};
// The project's pending conflicts, newest first.
Result<std::vector<ConflictEntry>> list_pending_conflicts(Connection& connection, std::string_view project_id);
// One conflict by its id, whatever its status; none when there is no such row.
Result<std::optional<ConflictEntry>> read_conflict(Connection& connection, std::string_view id);

// Where a conflict belongs and whether it is still open ("pending" or "resolved").
struct ConflictPlace {
    std::string project_id;
    std::string status;
};
Result<std::optional<ConflictPlace>> read_conflict_place(Connection& connection, std::string_view id);

// Closes one conflict; true when a row changed.
Result<bool> mark_conflict_resolved(Connection& connection, std::string_view id);

// The declared type of one column of a table, as the table's definition spells it; none when the
// table has no such column (or declares no type: the empty text).
Result<std::optional<std::string>> read_declared_column_type(Connection& connection, std::string_view table,
                                                             std::string_view column);

// Removes the pending `integrity` conflict of one received operation (a later copy of it was
// taken in after all).
Result<void> drop_integrity_conflict(Connection& connection, std::string_view project_id, std::string_view op_id);

Result<bool> integrity_conflict_recorded(Connection& connection, std::string_view project_id, std::string_view op_id);

}  // namespace kestrune::db::queries

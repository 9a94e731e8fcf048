/*
 * Runs constant SQL over `sync_conflict` and turns its rows into structs. Settling has two forms:
 * a resolve keeps the row and changes its status, while a drop deletes it, and both touch pending
 * rows only. Whole conflicts pass from a shared column list through next_conflict_entry, so that
 * list and that reader must change together. Two functions look elsewhere: field_last_written_here
 * searches the operation log, and read_declared_column_type asks SQLite for a table's definition.
 */
#include "db/queries/sync_conflicts.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

// The ten placeholders follow the argument order in insert_conflict. A column added here needs its
// value at the same position there, since binding goes by position and not by name.
constexpr std::string_view kInsertConflict =
    "INSERT INTO sync_conflict\n"
    "            (project_id, op_id, kind, entity, entity_id, field, losing_value, winning_value, losing_actor, "
    "winning_actor)\n"
    "         VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)";
// There is no op_id in the condition, so one call settles the pending conflicts that several
// operations left on the same column.
constexpr std::string_view kResolveField =
    "UPDATE sync_conflict SET status = 'resolved'\n"
    "             WHERE project_id = ?1 AND entity = ?2 AND entity_id = ?3\n"
    "               AND field = ?4 AND kind = 'field' AND status = 'pending'";
// The op_id narrows this to what one operation recorded. Pending conflicts that other operations
// left on the same column stay open.
constexpr std::string_view kDropField =
    "DELETE FROM sync_conflict WHERE project_id = ?1 AND op_id = ?2 AND entity_id = ?3 AND field = ?4 "
    "AND kind = 'field' AND status = 'pending'";
constexpr std::string_view kDropIntegrity =
    "DELETE FROM sync_conflict WHERE project_id = ?1 AND op_id = ?2 AND kind = 'integrity' AND status = 'pending'";
constexpr std::string_view kResolveDelete =
    "UPDATE sync_conflict SET status = 'resolved'\n"
    "         WHERE project_id = ?1 AND entity = ?2 AND entity_id = ?3\n"
    "           AND kind = 'delete' AND status = 'pending'";
// Status is left out on purpose of the lookup: a resolved integrity row still counts as recorded,
// whereas kDropIntegrity removes only a pending one.
constexpr std::string_view kIntegrityRecorded =
    "SELECT 1 FROM sync_conflict WHERE project_id = ?1 AND op_id = ?2 AND kind = 'integrity'";

// The head every read of whole conflicts shares, so the row reader's column positions hold for all.
#define KESTRUNE_CONFLICT_SELECT                                                                                    \
    "SELECT id, op_id, kind, entity, entity_id, field, losing_value, winning_value, losing_actor, winning_actor, " \
    "created_at FROM sync_conflict"
// Rows that share a created_at come back in no defined order, because there is no second sort key.
constexpr std::string_view kPendingList =
    KESTRUNE_CONFLICT_SELECT " WHERE project_id = ?1 AND status = 'pending' ORDER BY created_at DESC";
constexpr std::string_view kConflictById = KESTRUNE_CONFLICT_SELECT " WHERE id = ?1";
#undef KESTRUNE_CONFLICT_SELECT
constexpr std::string_view kConflictPlace = "SELECT project_id, status FROM sync_conflict WHERE id = ?1";
constexpr std::string_view kMarkResolved = "UPDATE sync_conflict SET status = 'resolved' WHERE id = ?1";
// The table is a table-valued function's argument, so it is bound like any other value.
constexpr std::string_view kDeclaredType = "SELECT type FROM pragma_table_info(?1) WHERE name = ?2";

// Positions 0 to 10 follow the shared select list, from id at 0 to created_at at 10. Only 5, 6 and
// 7 (field, losing_value, winning_value) may be NULL. A column inserted in the middle of the list
// would shift each later position.
rows::StepOutcome<ConflictEntry, AppError> next_conflict_entry(Statement& statement) {
    return rows::step_wrapped<ConflictEntry>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ConflictEntry entry{r.text(0),          r.text(1),          r.text(2),          r.text(3),
                            r.text(4),          r.optional_text(5), r.optional_text(6), r.optional_text(7),
                            r.text(8),          r.text(9),          r.text(10)};
        return r.finish(std::move(entry));
    });
}

rows::StepOutcome<ConflictPlace, AppError> next_conflict_place(Statement& statement) {
    return rows::step_wrapped<ConflictPlace>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ConflictPlace place{r.text(0), r.text(1)};
        return r.finish(std::move(place));
    });
}

// Drops the count of changed rows, so a statement that matches nothing is a success: settling
// conflicts that do not exist is no error.
Result<void> done(const Result<std::int64_t>& ran) {
    if (!ran) return fail(ran.error());
    return {};
}

}  // namespace

// Sorting on `seq IS NULL DESC` puts operations without a seq first, so they count as the latest;
// then the higher seq wins, then the higher counter. With seq 7, seq 9 and two NULLs with counters
// 4 and 5, the NULL row with counter 5 decides. A patch that sets the column to JSON null still
// counts, since json_type gives the text 'null' there and SQL NULL only for an absent path. The
// json_valid test is there because json_type raises an error on malformed JSON.
Result<std::optional<bool>> field_last_written_here(Connection& connection, std::string_view entity,
                                                    std::string_view entity_id, std::string_view column,
                                                    std::string_view op_id) {
    auto value = connection.query_value(
        "SELECT device_id = (SELECT device_id FROM device LIMIT 1) FROM sync_op WHERE entity = ?1 AND entity_id = ?2 "
        "AND op_id <> ?4 AND (kind = 'create' OR (kind = 'update' AND json_valid(payload) "
        "AND json_type(payload, '$.patch.' || ?3) IS NOT NULL)) "
        "ORDER BY seq IS NULL DESC, seq DESC, counter DESC LIMIT 1",
        entity, entity_id, column, op_id);
    if (!value) return fail(value.error());
    // None must stay apart from false: false says that a recorded write exists but is not known to
    // be this device's.
    if (!*value) return std::optional<bool>{};
    const auto* own = std::get_if<std::int64_t>(&**value);
    // The SQL comparison gives 1 or 0; a result that is not an integer is read as false.
    return std::optional<bool>{own && *own != 0};
}

Result<void> insert_conflict(Connection& connection, const ConflictRow& row) {
    return done(connection.execute(kInsertConflict, row.project_id, row.op_id, row.kind, row.entity, row.entity_id,
                                   row.field, row.losing_value, row.winning_value, row.losing_actor,
                                   row.winning_actor));
}

Result<void> resolve_field_conflicts(Connection& connection, std::string_view project_id, std::string_view entity,
                                     std::string_view entity_id, std::string_view field) {
    return done(connection.execute(kResolveField, project_id, entity, entity_id, field));
}

Result<void> drop_field_conflict(Connection& connection, std::string_view project_id, std::string_view op_id,
                                 std::string_view entity_id, std::string_view field) {
    return done(connection.execute(kDropField, project_id, op_id, entity_id, field));
}

Result<void> drop_integrity_conflict(Connection& connection, std::string_view project_id, std::string_view op_id) {
    return done(connection.execute(kDropIntegrity, project_id, op_id));
}

Result<void> resolve_delete_conflicts(Connection& connection, std::string_view project_id, std::string_view entity,
                                      std::string_view entity_id) {
    return done(connection.execute(kResolveDelete, project_id, entity, entity_id));
}

Result<bool> integrity_conflict_recorded(Connection& connection, std::string_view project_id, std::string_view op_id) {
    auto found = connection.query_value(kIntegrityRecorded, project_id, op_id);
    if (!found) return fail(found.error());
    // Whether a row came back is the whole answer; the selected 1 is not looked at.
    return found->has_value();
}

Result<std::vector<ConflictEntry>> list_pending_conflicts(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection, kPendingList, next_conflict_entry, project_id);
}

Result<std::optional<ConflictEntry>> read_conflict(Connection& connection, std::string_view id) {
    return rows::select_first_row(connection, kConflictById, next_conflict_entry, id);
}

Result<std::optional<ConflictPlace>> read_conflict_place(Connection& connection, std::string_view id) {
    return rows::select_first_row(connection, kConflictPlace, next_conflict_place, id);
}

// The update has no status condition and SQLite counts matched rows, even if their value stays the
// same. Closing an already resolved conflict therefore returns true as well, and false means that
// no row has this id.
Result<bool> mark_conflict_resolved(Connection& connection, std::string_view id) {
    auto changed = connection.execute(kMarkResolved, id);
    if (!changed) return fail(changed.error());
    return *changed > 0;
}

Result<std::optional<std::string>> read_declared_column_type(Connection& connection, std::string_view table,
                                                             std::string_view column) {
    auto value = connection.query_value(kDeclaredType, table, column);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::string>{};
    const auto* text = std::get_if<std::string>(&**value);
    // SQLite reports a column without a declared type as empty text, which is folded into the same
    // none as an unknown table or column.
    if (!text || text->empty()) return std::optional<std::string>{};
    return std::optional<std::string>(*text);
}

}  // namespace kestrune::db::queries

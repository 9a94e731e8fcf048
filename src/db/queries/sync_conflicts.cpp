#include "db/queries/sync_conflicts.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kInsertConflict =
    "INSERT INTO sync_conflict\n"
    "            (project_id, op_id, kind, entity, entity_id, field, losing_value, winning_value, losing_actor, "
    "winning_actor)\n"
    "         VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)";
constexpr std::string_view kResolveField =
    "UPDATE sync_conflict SET status = 'resolved'\n"
    "             WHERE project_id = ?1 AND entity = ?2 AND entity_id = ?3\n"
    "               AND field = ?4 AND kind = 'field' AND status = 'pending'";
constexpr std::string_view kDropField =
    "DELETE FROM sync_conflict WHERE project_id = ?1 AND op_id = ?2 AND entity_id = ?3 AND field = ?4 "
    "AND kind = 'field' AND status = 'pending'";
constexpr std::string_view kResolveDelete =
    "UPDATE sync_conflict SET status = 'resolved'\n"
    "         WHERE project_id = ?1 AND entity = ?2 AND entity_id = ?3\n"
    "           AND kind = 'delete' AND status = 'pending'";
constexpr std::string_view kIntegrityRecorded =
    "SELECT 1 FROM sync_conflict WHERE project_id = ?1 AND op_id = ?2 AND kind = 'integrity'";

constexpr std::string_view kPendingList =
    "SELECT id, op_id, kind, entity, entity_id, field, losing_value, winning_value, losing_actor, winning_actor, created_at "
    "FROM sync_conflict WHERE project_id = ?1 AND status = 'pending' ORDER BY created_at DESC";

Result<void> done(const Result<std::int64_t>& ran) {
    if (!ran) return fail(ran.error());
    return {};
}

}  // namespace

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

Result<void> resolve_delete_conflicts(Connection& connection, std::string_view project_id, std::string_view entity,
                                      std::string_view entity_id) {
    return done(connection.execute(kResolveDelete, project_id, entity, entity_id));
}

Result<bool> integrity_conflict_recorded(Connection& connection, std::string_view project_id, std::string_view op_id) {
    auto found = connection.query_value(kIntegrityRecorded, project_id, op_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

Result<std::vector<ConflictEntry>> list_pending_conflicts(Connection& connection, std::string_view project_id) {
    auto statement = connection.prepare(kPendingList);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    const auto optional_text = [&](int column) {
        return statement->column_is_null(column) ? std::nullopt : std::optional<std::string>(statement->column_text(column));
    };
    std::vector<ConflictEntry> entries;
    while (true) {
        auto has = statement->step();
        if (!has) return fail(has.error());
        if (!*has) return entries;
        entries.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2),
                           statement->column_text(3), statement->column_text(4), optional_text(5), optional_text(6),
                           optional_text(7), statement->column_text(8), statement->column_text(9), statement->column_text(10)});
    }
}

}  // namespace kestrune::db::queries

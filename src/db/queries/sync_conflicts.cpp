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
constexpr std::string_view kResolveDelete =
    "UPDATE sync_conflict SET status = 'resolved'\n"
    "         WHERE project_id = ?1 AND entity = ?2 AND entity_id = ?3\n"
    "           AND kind = 'delete' AND status = 'pending'";
constexpr std::string_view kIntegrityRecorded =
    "SELECT 1 FROM sync_conflict WHERE project_id = ?1 AND op_id = ?2 AND kind = 'integrity'";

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

Result<void> resolve_delete_conflicts(Connection& connection, std::string_view project_id, std::string_view entity,
                                      std::string_view entity_id) {
    return done(connection.execute(kResolveDelete, project_id, entity, entity_id));
}

Result<bool> integrity_conflict_recorded(Connection& connection, std::string_view project_id, std::string_view op_id) {
    auto found = connection.query_value(kIntegrityRecorded, project_id, op_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

}  // namespace kestrune::db::queries

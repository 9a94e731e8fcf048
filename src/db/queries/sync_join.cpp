/*
 * Looks up whether and where a room already has a local copy, and writes the first `sync_state`
 * row of a join. That row starts with the room's id as its project id too, so it counts as present
 * at once but enters the map of local copies only when a project with its id exists.
 */
#include "db/queries/sync_join.hpp"

#include "db/connection.hpp"
#include "db/rows/column_read.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kCloudProjectPresent =
    "SELECT 1 FROM sync_state WHERE project_id = ?1 OR cloud_project_id = ?1";
// The two subqueries leave out projects deleted since and projects bound to a room again. If
// several copies remain, the one with the lowest rowid is taken.
constexpr std::string_view kKeptCopy =
    "SELECT project_id FROM sync_left_room WHERE cloud_project_id = ?1 "
    "AND EXISTS (SELECT 1 FROM project WHERE project.id = sync_left_room.project_id) "
    "AND NOT EXISTS (SELECT 1 FROM sync_state WHERE sync_state.project_id = sync_left_room.project_id) "
    "ORDER BY rowid LIMIT 1";
// ?1 fills both id columns; `rekey_sync_state` can later change the first while the cloud id
// stays.
constexpr std::string_view kInsertJoined =
    "INSERT INTO sync_state (project_id, cloud_project_id, org_id, last_seq, role_cache, status, local_path) "
    "VALUES (?1, ?1, ?2, 0, ?3, 'offline', ?4)";
// For a join of room R whose project has not arrived, the row is (R, R) and no project R exists,
// so it is left out.
constexpr std::string_view kLocalCopies =
    "SELECT cloud_project_id, project_id FROM sync_state "
    "WHERE EXISTS (SELECT 1 FROM project WHERE project.id = sync_state.project_id) ORDER BY rowid";

}  // namespace

Result<bool> cloud_project_present(Connection& connection, std::string_view cloud_project_id) {
    auto found = connection.query_value(kCloudProjectPresent, cloud_project_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

Result<std::optional<std::string>> kept_copy_of_room(Connection& connection, std::string_view cloud_project_id) {
    auto found = connection.query_value(kKeptCopy, cloud_project_id);
    if (!found) return fail(found.error());
    if (!*found) return std::optional<std::string>{};
    // A value that is not text is treated like a missing copy.
    const auto* id = std::get_if<std::string>(&**found);
    return id ? std::optional<std::string>(*id) : std::optional<std::string>{};
}

Result<void> insert_joined_sync_state(Connection& connection, const JoinedSyncState& row) {
    auto inserted = connection.execute(kInsertJoined, row.cloud_project_id, row.org_id, row.role, row.local_path);
    if (!inserted) return fail(inserted.error());
    return {};
}

Result<std::map<std::string, std::string>> local_project_ids_by_cloud_id(Connection& connection) {
    auto statement = connection.prepare(kLocalCopies);
    if (!statement) return fail(statement.error());
    std::map<std::string, std::string> copies;
    while (true) {
        auto has_row = statement->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) break;
        auto cloud_id = rows::read_text(*statement, 0);
        if (!cloud_id) return fail(AppError(std::move(cloud_id.error())));
        auto project_id = rows::read_text(*statement, 1);
        if (!project_id) return fail(AppError(std::move(project_id.error())));
        copies.insert_or_assign(std::move(*cloud_id), std::move(*project_id));
    }
    return copies;
}

}  // namespace kestrune::db::queries

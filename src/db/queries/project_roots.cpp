/*
 * Looks up where a project's folder is recorded and changes that record in the main database. The
 * two path lookups share one helper and differ only in query and connection. The setter first
 * checks that the project exists, then updates or inserts the connection row and updates the sync
 * row, all inside one savepoint so that a failure part way leaves neither change behind.
 */
#include "db/queries/project_roots.hpp"

#include "db/connection.hpp"
#include "db/rows/column_read.hpp"
#include "db/savepoint.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kRepoConnectionPath =
    "SELECT path FROM repo_connection WHERE project_id = ?1 ORDER BY created_at LIMIT 1";
constexpr std::string_view kRegistryPath = "SELECT path FROM project_registry WHERE id = ?1";
constexpr std::string_view kRegistryHas = "SELECT 1 FROM project_registry WHERE id = ?1";
constexpr std::string_view kProjectExists = "SELECT 1 FROM project WHERE id = ?1";
constexpr std::string_view kInsertRepoConnection = "INSERT INTO repo_connection (project_id, path) VALUES (?1, ?2)";
// Matches by project, so when a project has several connection rows they all get the new path.
// Here the path is ?1 and the project ?2, the reverse of the insert.
constexpr std::string_view kUpdateRepoConnection =
    "UPDATE repo_connection SET path = ?1,\n"
    "                    updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE project_id = ?2";
constexpr std::string_view kUpdateSyncState =
    "UPDATE sync_state SET local_path = ?1,\n"
    "            updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE project_id = ?2";

// Steps once and reads the first column. No row is a normal answer, none; a failed prepare, step
// or column read is an error.
Result<std::optional<std::string>> first_text(Connection& conn, std::string_view sql, const std::string& id) {
    auto statement = conn.prepare(sql);
    if (!statement) return fail(statement.error());
    statement->bind_all(id);
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>{};
    auto text = rows::read_text(*statement, 0);
    if (!text) return fail(AppError(std::move(text.error())));
    return std::optional<std::string>{std::move(*text)};
}

}  // namespace

Result<std::optional<std::string>> repo_connection_path(Connection& main, const std::string& project_id) {
    return first_text(main, kRepoConnectionPath, project_id);
}

Result<std::optional<std::string>> registry_project_path(Connection& registry, const std::string& project_id) {
    return first_text(registry, kRegistryPath, project_id);
}

Result<bool> registry_has_project(Connection& registry, const std::string& project_id) {
    auto found = registry.query_value(kRegistryHas, project_id);
    if (!found) return fail(found.error());
    // The query selects a constant, so having a value means only that the row exists.
    return found->has_value();
}

Result<bool> set_project_local_path(Connection& main, const std::string& project_id, const std::string& path) {
    auto savepoint = Savepoint::begin(main, "set_project_local_path");
    if (!savepoint) return fail(savepoint.error());
    // Checked before any write, so an unknown id never reaches the insert below.
    auto exists = main.query_value(kProjectExists, project_id);
    if (!exists) return fail(exists.error());
    if (!exists->has_value()) return false;  // the guard rolls back and releases
    auto current = repo_connection_path(main, project_id);
    if (!current) return fail(current.error());
    auto written = current->has_value() ? main.execute(kUpdateRepoConnection, path, project_id)
                                        : main.execute(kInsertRepoConnection, project_id, path);
    if (!written) return fail(written.error());
    // The number of changed rows is not looked at: a project without a `sync_state` row still
    // succeeds.
    if (auto synced = main.execute(kUpdateSyncState, path, project_id); !synced) return fail(synced.error());
    // Must come last: until the release succeeds, the writes are not kept and true is not
    // returned.
    if (auto kept = savepoint->release(); !kept) return fail(kept.error());
    return true;
}

}  // namespace kestrune::db::queries

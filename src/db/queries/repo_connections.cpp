/*
 * Runs the SQL behind a project's folder links: lookups, an insert, single-row updates and a
 * folder move that covers two tables. Reads map columns by position, so a SELECT list and its
 * mapper must change together. Where one connection has to stand for the project, the queries
 * order by created_at and then rowid, so they agree on the same row even when two share a
 * timestamp. Database errors are passed up as failures, while a missing row becomes either an
 * empty optional or a not-found error, depending on the function.
 */
#include "db/queries/repo_connections.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "db/savepoint.hpp"

namespace kestrune::db::queries {

namespace {

// Shared by two queries because repo_connection_from_row reads by index: 0 is id, 3 is
// last_scanned_at, 8 is updated_at. Moving a column here means changing the indexes there. The
// trailing space lets a WHERE clause follow as an adjacent literal.
#define KESTRUNE_REPO_COLUMNS                                                                                 \
    "SELECT id, project_id, path, last_scanned_at, scan_status, last_observed_head, last_observed_at, " \
    "created_at, updated_at FROM repo_connection "
// A macro, so that the literal can be joined into the statements at compile time. It yields UTC
// text with milliseconds, the time part looking like 09:30:00.125Z, so text order is also time
// order.
#define KESTRUNE_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"

constexpr std::string_view kFirstPath =
    "SELECT path FROM repo_connection WHERE project_id = ?1 ORDER BY created_at, rowid LIMIT 1";
constexpr std::string_view kById = KESTRUNE_REPO_COLUMNS "WHERE id = ?1";
// Several other projects may use the folder; the one with the earliest connection wins. The path
// is compared as stored text, with no normalisation here.
constexpr std::string_view kOtherOnFolder =
    "SELECT project_id FROM repo_connection WHERE path = ?1 AND project_id <> ?2 ORDER BY created_at, rowid LIMIT 1";
constexpr std::string_view kProjectName = "SELECT name FROM project WHERE id = ?1";
// The EXISTS keeps out projects without a connection. Without it their subquery would give NULL in
// the third column, which other_project_folders reads as required text.
constexpr std::string_view kOtherFolders =
    "SELECT p.id, p.name, (SELECT c.path FROM repo_connection c WHERE c.project_id = p.id ORDER BY c.created_at, c.rowid "
    "LIMIT 1) FROM project p WHERE p.id <> ?1 AND EXISTS (SELECT 1 FROM repo_connection c WHERE c.project_id = p.id) "
    "ORDER BY p.created_at, p.rowid";
constexpr std::string_view kFirstOfProject = KESTRUNE_REPO_COLUMNS "WHERE project_id = ?1 ORDER BY created_at, rowid LIMIT 1";
constexpr std::string_view kInsert = "INSERT INTO repo_connection (id, project_id, path) VALUES (?1, ?2, ?3)";
constexpr std::string_view kSetStatus = "UPDATE repo_connection SET scan_status = ?1, updated_at = " KESTRUNE_NOW " WHERE id = ?2";
// Both columns get the same instant, since SQLite keeps 'now' fixed within one step of a
// statement.
constexpr std::string_view kTouchScanned =
    "UPDATE repo_connection SET last_scanned_at = " KESTRUNE_NOW ", updated_at = " KESTRUNE_NOW " WHERE id = ?1";
constexpr std::string_view kProjectExists = "SELECT 1 FROM project WHERE id = ?1";
constexpr std::string_view kSetPaths =
    "UPDATE repo_connection SET path = ?1, updated_at = " KESTRUNE_NOW " WHERE project_id = ?2";
constexpr std::string_view kSetSyncPath =
    "UPDATE sync_state SET local_path = ?1, updated_at = " KESTRUNE_NOW " WHERE project_id = ?2";
constexpr std::string_view kSavepoint = "set_project_local_path";

#undef KESTRUNE_NOW
#undef KESTRUNE_REPO_COLUMNS

// Columns 3, 5 and 6 are read as optional because a connection may not have been scanned or
// observed yet; the others are read as required text.
rows::ReadResult<RepoConnection> repo_connection_from_row(const Statement& s) {
    rows::RowReader r(s);
    RepoConnection row{r.text(0), r.text(1), r.text(2), r.optional_text(3), r.text(4),
                       r.optional_text(5), r.optional_text(6), r.text(7), r.text(8)};
    return r.finish(std::move(row));
}

rows::StepOutcome<RepoConnection, AppError> next_repo_connection_row(Statement& statement) {
    return rows::step_wrapped<RepoConnection>(statement, repo_connection_from_row);
}

// Serves the lookup by id and the one by project, as both statements take a single parameter. An
// empty result is turned into an error by get_repo_connection but handed on unchanged by
// repo_connection_for_project.
Result<std::optional<RepoConnection>> one_connection(Connection& connection, std::string_view sql, std::string_view key) {
    return rows::select_first_row(connection, sql, next_repo_connection_row, key);
}

// The key goes into the message as given; set_paths_in_savepoint passes a project id here, the
// other callers a connection id.
AppError not_found(std::string_view key) { return AppError::not_found(fmt::format("repo_connection not found: {}", key)); }

// Relies on the savepoint of set_project_local_path: an early return may leave earlier writes in
// place, and the caller's rollback removes them. For a project with connections at /a and /b and
// the new path /c, both rows become /c, the oldest is read back as the result, and sync_state gets
// /c too. With no connection yet, one is inserted at /c instead.
Result<std::optional<RepoConnection>> set_paths_in_savepoint(Connection& connection, std::string_view project_id,
                                                             std::string_view path) {
    auto present = connection.query_value(kProjectExists, project_id);
    if (!present) return fail(present.error());
    // Decided before any write. An unknown project also has no connection, so without this test it
    // would reach the insert below instead of giving the empty result.
    if (!*present) return std::optional<RepoConnection>{};
    auto first = repo_connection_for_project(connection, project_id);
    if (!first) return fail(first.error());
    std::optional<RepoConnection> result;
    if (!*first) {
        auto created = insert_repo_connection(connection, project_id, path);
        if (!created) return fail(created.error());
        result = std::move(*created);
    } else {
        if (auto changed = connection.execute(kSetPaths, path, project_id); !changed) return fail(changed.error());
        // Read again because `first` still holds the old path and the old updated_at.
        auto again = repo_connection_for_project(connection, project_id);
        if (!again) return fail(again.error());
        // The update removes no rows, so finding none now is an error. Returning an empty optional
        // would tell the caller that the project does not exist.
        if (!*again) return fail(not_found(project_id));
        result = std::move(*again);
    }
    // The change count is not looked at: a project without a sync_state row updates nothing here
    // and still succeeds.
    if (auto synced = connection.execute(kSetSyncPath, path, project_id); !synced) return fail(synced.error());
    return result;
}

}  // namespace

Result<std::optional<std::string>> first_repo_connection_path(Connection& connection, std::string_view project_id) {
    auto statement = connection.prepare(kFirstPath);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    auto row = rows::next_text_row_wrapped(*statement);
    if (!row) return fail(std::move(row.error()));
    return std::move(*row);
}

// Works in two queries, first the owning project's id and then its name, so the second runs only
// once an owner is known.
Result<std::optional<FolderOwner>> other_project_on_folder(Connection& connection, std::string_view path,
                                                           std::string_view project_id) {
    const auto text = [&](std::string_view sql, auto&&... values) -> Result<std::optional<std::string>> {
        auto statement = connection.prepare(sql);
        if (!statement) return fail(statement.error());
        statement->bind_all(values...);
        auto row = rows::next_text_row_wrapped(*statement);
        if (!row) return fail(std::move(row.error()));
        return std::move(*row);
    };
    auto owner = text(kOtherOnFolder, path, project_id);
    if (!owner) return fail(owner.error());
    if (!*owner) return std::optional<FolderOwner>{};
    auto name = text(kProjectName, **owner);
    if (!name) return fail(name.error());
    // The id stands in when the name lookup yields no value: owner p2 then comes back with p2 as
    // both id and name.
    return std::optional<FolderOwner>{FolderOwner{**owner, name->value_or(**owner)}};
}

Result<std::vector<FolderOwnerAt>> other_project_folders(Connection& connection, std::string_view project_id) {
    const auto step = [](Statement& statement) {
        return rows::step_wrapped<FolderOwnerAt>(statement, [](const Statement& row) {
            rows::RowReader read(row);
            FolderOwnerAt folder{FolderOwner{read.text(0), read.text(1)}, read.text(2)};
            return read.finish(std::move(folder));
        });
    };
    return rows::select_rows(connection, kOtherFolders, step, project_id);
}

Result<RepoConnection> get_repo_connection(Connection& connection, std::string_view id) {
    return rows::row_or(one_connection(connection, kById, id), not_found(id));
}

// A failure of the final read does not undo the insert by itself; a caller that needs both or
// neither must hold a savepoint, as set_project_local_path does.
Result<RepoConnection> insert_repo_connection(Connection& connection, std::string_view project_id, std::string_view path) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    if (auto inserted = connection.execute(kInsert, *id, project_id, path); !inserted) return fail(inserted.error());
    return get_repo_connection(connection, *id);
}

Result<std::optional<RepoConnection>> repo_connection_for_project(Connection& connection, std::string_view project_id) {
    return one_connection(connection, kFirstOfProject, project_id);
}

// An UPDATE that matches no row is no database error, so the zero count is what reveals an unknown
// id. Setting the same status again still counts as one row and moves updated_at.
Result<void> set_repo_scan_status(Connection& connection, std::string_view id, std::string_view scan_status) {
    auto changed = connection.execute(kSetStatus, scan_status, id);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(not_found(id));
    return {};
}

Result<void> touch_repo_last_scanned(Connection& connection, std::string_view id) {
    auto changed = connection.execute(kTouchScanned, id);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(not_found(id));
    return {};
}

// The savepoint opens before the first read and is released only after the last write succeeded. A
// failed release is reported as a failure even though the statements themselves ran.
Result<std::optional<RepoConnection>> set_project_local_path(Connection& connection, std::string_view project_id,
                                                             std::string_view path) {
    auto savepoint = Savepoint::begin(connection, kSavepoint);
    if (!savepoint) return fail(savepoint.error());
    auto result = set_paths_in_savepoint(connection, project_id, path);
    if (!result) return fail(result.error());  // the guard undoes the work
    // A missing project changed nothing; releasing an empty savepoint is harmless.
    if (auto released = savepoint->release(); !released) return fail(released.error());
    return result;
}

}  // namespace kestrune::db::queries

/*
 * Keeps one row per project and path, read whole into a map or in pages, and written singly or as
 * a full replacement. The three reads select the same four columns, so next_entry can decode them
 * all. The full replacement reuses the single-row upsert inside a savepoint, so the two ways of
 * writing store a row identically.
 */
#include "db/queries/fs_snapshot.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/savepoint.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kLoad =
    "SELECT relative_path, size, mtime_ms, content_hash FROM fs_snapshot WHERE project_id = ?1";
// Paging by the last path instead of an offset means rows added or deleted in earlier pages
// between two calls neither shift nor repeat later ones.
constexpr std::string_view kPage =
    "SELECT relative_path, size, mtime_ms, content_hash FROM fs_snapshot WHERE project_id = ?1 AND relative_path > ?2 "
    "ORDER BY relative_path LIMIT ?3";
// The upper bound has its own statement because comparing a path with a bound NULL would match no
// row.
constexpr std::string_view kPageBefore =
    "SELECT relative_path, size, mtime_ms, content_hash FROM fs_snapshot WHERE project_id = ?1 AND relative_path > ?2 "
    "AND relative_path < ?3 ORDER BY relative_path LIMIT ?4";
// Every value is overwritten on conflict, so an entry without a content hash clears a stored one.
// observed_at comes from the database's clock, not from the entry.
constexpr std::string_view kUpsert =
    "INSERT INTO fs_snapshot (project_id, relative_path, size, mtime_ms, content_hash, observed_at) VALUES (?1, ?2, "
    "?3, ?4, ?5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ON CONFLICT (project_id, relative_path) DO UPDATE SET size = "
    "excluded.size, mtime_ms = excluded.mtime_ms, content_hash = excluded.content_hash, observed_at = "
    "excluded.observed_at";
constexpr std::string_view kDeleteOne = "DELETE FROM fs_snapshot WHERE project_id = ?1 AND relative_path = ?2";
constexpr std::string_view kDeleteAll = "DELETE FROM fs_snapshot WHERE project_id = ?1";

rows::StepOutcome<FsSnapshotEntry, AppError> next_entry(Statement& statement) {
    return rows::step_wrapped<FsSnapshotEntry>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        FsSnapshotEntry entry{read.text(0), read.integer(1), read.integer(2), read.optional_text(3)};
        return read.finish(std::move(entry));
    });
}

}  // namespace

Result<FsSnapshot> load_fs_snapshot(Connection& connection, const std::string& project_id) {
    auto entries = rows::select_rows(connection, kLoad, next_entry, project_id);
    if (!entries) return fail(entries.error());
    FsSnapshot snapshot;
    for (auto& entry : *entries) {
        // The key is copied first because the entry, path included, is moved into the map in the
        // same call.
        auto key = entry.relative_path;
        snapshot.emplace(std::move(key), std::move(entry));
    }
    return snapshot;
}

Result<std::vector<FsSnapshotEntry>> fs_snapshot_page(Connection& connection, const std::string& project_id,
                                                      const std::string& after,
                                                      const std::optional<std::string>& before, std::size_t limit) {
    const auto rows = static_cast<std::int64_t>(limit);
    if (before) return rows::select_rows(connection, kPageBefore, next_entry, project_id, after, *before, rows);
    return rows::select_rows(connection, kPage, next_entry, project_id, after, rows);
}

Result<void> upsert_fs_snapshot_row(Connection& connection, const std::string& project_id, const FsSnapshotEntry& entry) {
    auto done = connection.execute(kUpsert, project_id, entry.relative_path, entry.size, entry.mtime_ms,
                                   entry.content_hash);
    if (!done) return fail(done.error());
    return {};
}

Result<void> delete_fs_snapshot_row(Connection& connection, const std::string& project_id,
                                    const std::string& relative_path) {
    auto done = connection.execute(kDeleteOne, project_id, relative_path);
    if (!done) return fail(done.error());
    return {};
}

// An empty list leaves the project without rows. If a path occurs twice in the list, the later
// entry wins through the upsert.
Result<void> replace_fs_snapshot(Connection& connection, const std::string& project_id,
                                 const std::vector<FsSnapshotEntry>& entries) {
    auto savepoint = Savepoint::begin(connection, "fs_snap_replace");
    if (!savepoint) return fail(savepoint.error());
    // Returning before release leaves the savepoint unreleased, which is what brings the deleted
    // rows back after a failure here or in the loop.
    if (auto cleared = connection.execute(kDeleteAll, project_id); !cleared) return fail(cleared.error());
    for (const auto& entry : entries) {
        if (auto written = upsert_fs_snapshot_row(connection, project_id, entry); !written) return written;
    }
    return savepoint->release();
}

}  // namespace kestrune::db::queries

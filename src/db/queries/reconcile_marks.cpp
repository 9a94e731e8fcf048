/*
 * Two upserts keep a single `reconcile_state` row per project and record which mode last applied,
 * with the times taken from the database clock.
 */
#include "db/queries/reconcile_marks.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {
// The WHERE guards the conflict branch: a row already in git mode keeps its old `updated_at`.
// Switching from fs also clears the seed time.
constexpr std::string_view kMarkGit =
    "INSERT INTO reconcile_state (project_id, mode, fs_snapshot_seeded_at) VALUES (?1, 'git', NULL) "
    "ON CONFLICT(project_id) DO UPDATE SET mode = 'git', fs_snapshot_seeded_at = NULL, "
    "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE reconcile_state.mode <> 'git'";
// There is no such guard here, so a repeated call refreshes the time. Copying it from `excluded`
// gives both columns the same text.
constexpr std::string_view kMarkFs =
    "INSERT INTO reconcile_state (project_id, mode, fs_snapshot_seeded_at) "
    "VALUES (?1, 'fs', strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
    "ON CONFLICT(project_id) DO UPDATE SET mode = 'fs', fs_snapshot_seeded_at = excluded.fs_snapshot_seeded_at, "
    "updated_at = excluded.fs_snapshot_seeded_at";
}  // namespace

Result<void> mark_reconciled_by_git(Connection& connection, const std::string& project_id) {
    auto done = connection.execute(kMarkGit, project_id);
    if (!done) return fail(std::move(done.error()));
    return {};
}

Result<void> mark_fs_snapshot_seeded(Connection& connection, const std::string& project_id) {
    auto done = connection.execute(kMarkFs, project_id);
    if (!done) return fail(std::move(done.error()));
    return {};
}

}  // namespace kestrune::db::queries

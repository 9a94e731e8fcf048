// How far a project has been observed: the git mark on its repository connections (the commit of
// the last stored commit change) and, for plain file changes, the file's row in the file-system
// snapshot. Written after each stored change; the git mark is read back when a project's watchers
// start. The caller holds the main database lock and passes its connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/fs_snapshot.hpp"
#include "services/monitor/watched_change.hpp"
#include "services/vcs/commit_id.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::changes {

// The mark as a commit id; none without one, and none (with a warning) when the stored text is no
// object id.
Result<std::optional<vcs::CommitId>> load_git_cursor(db::Connection& connection, const std::string& project_id);

// Moves the mark for a stored (or already stored) change: commits of the main checkout move the
// repository mark, file changes move the snapshot row of their path, linked-worktree commits move
// nothing.
Result<void> save_git_cursor(db::Connection& connection, const monitor::WatchedChange& change);

// Moves the snapshot row of one changed file to what is on disk now (a missing file drops it).
Result<void> apply_change_to_fs_snapshot(db::Connection& connection, const monitor::WatchedChange& change);

enum class SnapshotDiffKind { Created, Modified, Deleted };
struct SnapshotDiff {
    SnapshotDiffKind kind = SnapshotDiffKind::Created;
    std::string relative_path;
    std::optional<std::string> content_hash;  // Created and Modified: the fresh entry's
    std::int64_t size = 0;                    // the fresh entry's; Deleted: the stored one's
    std::int64_t mtime_ms = 0;
    // Created: the path it was moved from, when the move was told by a delete and an add.
    std::optional<std::string> renamed_from;
};

// The differences from the stored snapshot to a fresh walk, in byte order of path. A hash missing
// on either side is no difference. A file moved meanwhile is one Created difference naming the
// path it left: a delete and an add of the same size and modification time (a move keeps both),
// each the only one of its kind with that pair, as the watcher would have told the move.
std::vector<SnapshotDiff> diff_fs_snapshot(const db::queries::FsSnapshot& stored, const db::queries::FsSnapshot& fresh);

// One "manual_sync" change per difference (a moved file's a rename), all with one timestamp.
std::vector<monitor::WatchedChange> snapshot_diffs_to_changes(const std::string& project_id,
                                                              const std::filesystem::path& root,
                                                              const std::vector<SnapshotDiff>& diffs);

}  // namespace kestrune::services::changes

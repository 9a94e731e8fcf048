/*
 * Keeps two marks of what was last observed in a project, the git head and a size-and-time row per
 * file, and finds the changes missed in between. save_git_cursor picks the mark to move from a
 * change's source and commit id. For catching up, diff_fs_snapshot compares stored rows with fresh
 * ones and folds moves into renames, and snapshot_diffs_to_changes turns the result into
 * manual-sync changes. Saving those brings the file rows up to date through
 * apply_change_to_fs_snapshot.
 */
#include "services/changes/cursors.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <sys/stat.h>

#include "db/queries/repo_cursor.hpp"
#include "logging/log.hpp"
#include "services/monitor/fs_walk.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::cursor_persistence";

// The row is read from the disk as it is now, not from the change. A file that has gone again by
// this time loses its row instead of keeping a stale one.
Result<void> refresh_fs_snapshot_row(db::Connection& connection, const monitor::WatchedChange& change) {
    const auto stat = monitor::file_stat(change.abs_path);
    if (!stat) return db::queries::delete_fs_snapshot_row(connection, change.project_id, change.file_path);
    // No content hash is stored, so diff_fs_snapshot later judges this row by size and time alone.
    db::queries::FsSnapshotEntry entry{change.file_path, static_cast<std::int64_t>(stat->size), stat->mtime_ms,
                                       std::nullopt};
    return db::queries::upsert_fs_snapshot_row(connection, change.project_id, entry);
}

}  // namespace

Result<std::optional<vcs::CommitId>> load_git_cursor(db::Connection& connection, const std::string& project_id) {
    auto stored = db::queries::observed_head(connection, project_id);
    if (!stored) return fail(stored.error());
    if (!*stored) return std::optional<vcs::CommitId>{};
    // Text that does not parse is logged and then treated like a missing cursor; only a failed
    // query is an error.
    auto id = vcs::CommitId::parse(**stored);
    if (!id) {
        logging::warn(kTarget, "git cursor is not an oid; poller starts unseeded",
                      {{"project_id", project_id}, {"cursor", **stored}, {"error", "not a hexadecimal object id"}});
    }
    return id;
}

Result<void> save_git_cursor(db::Connection& connection, const monitor::WatchedChange& change) {
    const bool commit = change.git_commit_hash.has_value();
    if (change.source == monitor::kSourceGitCommit) {
        // A linked worktree has its own HEAD, so saving its commits here would move the project's
        // head to one the main checkout may not be on.
        if (!commit || change.from_linked_worktree) return {};
        return db::queries::save_observed_head(connection, change.project_id, *change.git_commit_hash);
    }
    if (change.source == monitor::kSourceManualSync) {
        if (commit) return db::queries::save_observed_head(connection, change.project_id, *change.git_commit_hash);
        return apply_change_to_fs_snapshot(connection, change);
    }
    if (change.source == monitor::kSourceFileWatch) return apply_change_to_fs_snapshot(connection, change);
    // Changes from other sources move neither mark, and that counts as success.
    return {};
}

Result<void> apply_change_to_fs_snapshot(db::Connection& connection, const monitor::WatchedChange& change) {
    switch (change.change_type) {
        case monitor::ChangeType::FileDelete: {
            auto gone = db::queries::delete_fs_snapshot_row(connection, change.project_id, change.file_path);
            // With an old path both rows must go. If the first delete fails, its error is returned
            // and the second is not tried.
            if (!gone || !change.old_file_path) return gone;
            return db::queries::delete_fs_snapshot_row(connection, change.project_id, *change.old_file_path);
        }
        case monitor::ChangeType::FileRename:
            // The old row goes first; left in place, it would make a later diff report the old
            // path as deleted. A rename without an old path is handled like an add.
            if (change.old_file_path) {
                auto gone = db::queries::delete_fs_snapshot_row(connection, change.project_id, *change.old_file_path);
                if (!gone) return gone;
            }
            return refresh_fs_snapshot_row(connection, change);
        case monitor::ChangeType::FileAdd:
        case monitor::ChangeType::FileModify:
            return refresh_fs_snapshot_row(connection, change);
    }
    return {};
}

namespace {
using SizeAndTime = std::pair<std::int64_t, std::int64_t>;

SizeAndTime size_and_time(const SnapshotDiff& diff) { return {diff.size, diff.mtime_ms}; }

// Folds each delete into the add it is the only match of, both ways; a pair shared by several files
// (empty files touched in one moment) tells no move.
void pair_moves(std::vector<SnapshotDiff>& diffs) {
    // A move keeps size and modification time, so the two together are the key. If a.txt (120,
    // 5000) is gone and only b.txt (120, 5000) is new, b.txt gets renamed_from a.txt and the
    // delete is dropped. If c.txt is new with the same pair as well, all three entries stay as
    // they are.
    std::map<SizeAndTime, std::vector<std::size_t>> deleted, created;
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        if (diffs[i].mtime_ms <= 0) continue;
        if (diffs[i].kind == SnapshotDiffKind::Deleted) deleted[size_and_time(diffs[i])].push_back(i);
        if (diffs[i].kind == SnapshotDiffKind::Created) created[size_and_time(diffs[i])].push_back(i);
    }
    // Entries are flagged now and erased at the end, because the maps hold positions in `diffs`
    // that an earlier erase would shift.
    std::vector<bool> folded(diffs.size(), false);
    for (const auto& [key, gone] : deleted) {
        const auto added = created.find(key);
        if (gone.size() != 1 || added == created.end() || added->second.size() != 1) continue;
        diffs[added->second.front()].renamed_from = diffs[gone.front()].relative_path;
        folded[gone.front()] = true;
    }
    std::size_t index = 0;
    std::erase_if(diffs, [&](const SnapshotDiff&) { return folded[index++]; });
}

// When a file last changed its status, in milliseconds: a move keeps the modification time of the
// file's last write but changes this, so it dates the move.
std::optional<std::int64_t> status_change_millis(const std::filesystem::path& path) {
    struct stat info {};
    // lstat looks at a symbolic link itself, not at its target.
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    // Seconds and nanoseconds are joined in whole milliseconds: 12 s and 345678901 ns give 12345.
    return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000 + info.st_ctim.tv_nsec / 1'000'000;
}
}  // namespace

std::vector<SnapshotDiff> diff_fs_snapshot(const db::queries::FsSnapshot& stored, const db::queries::FsSnapshot& fresh) {
    std::vector<SnapshotDiff> diffs;
    for (const auto& [path, entry] : fresh) {
        const auto old = stored.find(path);
        const bool created = old == stored.end();
        // Hashes are compared only when both sides have one, which catches a rewrite that kept
        // size and time. A hash missing on either side is no difference.
        const bool modified = !created && (old->second.size != entry.size || old->second.mtime_ms != entry.mtime_ms ||
                                           (old->second.content_hash && entry.content_hash &&
                                            *old->second.content_hash != *entry.content_hash));
        if (created || modified) {
            diffs.push_back({created ? SnapshotDiffKind::Created : SnapshotDiffKind::Modified, path, entry.content_hash,
                             entry.size, entry.mtime_ms, std::nullopt});
        }
    }
    for (const auto& [path, entry] : stored) {
        if (!fresh.contains(path)) {
            // The file is gone, so size and time come from the stored row; pair_moves needs them
            // to find where it went.
            diffs.push_back({SnapshotDiffKind::Deleted, path, std::nullopt, entry.size, entry.mtime_ms, std::nullopt});
        }
    }
    std::stable_sort(diffs.begin(), diffs.end(),
                     [](const SnapshotDiff& a, const SnapshotDiff& b) { return a.relative_path < b.relative_path; });
    // Runs after the sort, and erasing keeps the order, so a rename stands at the place of its new
    // path.
    pair_moves(diffs);
    return diffs;
}

std::vector<monitor::WatchedChange> snapshot_diffs_to_changes(const std::string& project_id,
                                                              const std::filesystem::path& root,
                                                              const std::vector<SnapshotDiff>& diffs) {
    const auto now = util::time::unix_millis_now();
    // One time serves the whole batch, and a clock set before 1970 gives 0 instead of a negative
    // number.
    const std::string timestamp = std::to_string(std::max<std::int64_t>(now, 0));
    std::vector<monitor::WatchedChange> changes;
    changes.reserve(diffs.size());
    for (const auto& diff : diffs) {
        monitor::WatchedChange change;
        change.project_id = project_id;
        change.source = std::string(monitor::kSourceManualSync);
        // renamed_from is tested first because a folded move still has the kind Created and would
        // otherwise be reported as an add.
        change.change_type = diff.renamed_from                         ? monitor::ChangeType::FileRename
                             : diff.kind == SnapshotDiffKind::Created  ? monitor::ChangeType::FileAdd
                             : diff.kind == SnapshotDiffKind::Modified ? monitor::ChangeType::FileModify
                                                                       : monitor::ChangeType::FileDelete;
        change.file_path = diff.relative_path;
        change.old_file_path = diff.renamed_from;
        change.abs_path = root / diff.relative_path;
        change.detected_at = timestamp;
        // A deleted entry's time is that of its last known write, not of the deletion, so
        // written_at stays unset for it.
        if (diff.kind != SnapshotDiffKind::Deleted && diff.mtime_ms > 0) change.written_at = std::to_string(diff.mtime_ms);
        if (diff.renamed_from) {
            // If the status time cannot be read, the modification time set above stays.
            if (const auto moved_at = status_change_millis(change.abs_path)) change.written_at = std::to_string(*moved_at);
        }
        changes.push_back(std::move(change));
    }
    return changes;
}

}  // namespace kestrune::services::changes

#include "services/changes/cursors.hpp"

#include <algorithm>

#include "db/queries/repo_cursor.hpp"
#include "logging/log.hpp"
#include "services/monitor/fs_walk.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::cursor_persistence";

Result<void> refresh_fs_snapshot_row(db::Connection& connection, const monitor::WatchedChange& change) {
    const auto stat = monitor::file_stat(change.abs_path);
    if (!stat) return db::queries::delete_fs_snapshot_row(connection, change.project_id, change.file_path);
    db::queries::FsSnapshotEntry entry{change.file_path, static_cast<std::int64_t>(stat->size), stat->mtime_ms,
                                       std::nullopt};
    return db::queries::upsert_fs_snapshot_row(connection, change.project_id, entry);
}

}  // namespace

Result<std::optional<vcs::CommitId>> load_git_cursor(db::Connection& connection, const std::string& project_id) {
    auto stored = db::queries::observed_head(connection, project_id);
    if (!stored) return fail(stored.error());
    if (!*stored) return std::optional<vcs::CommitId>{};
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
        if (!commit || change.from_linked_worktree) return {};
        return db::queries::save_observed_head(connection, change.project_id, *change.git_commit_hash);
    }
    if (change.source == monitor::kSourceManualSync) {
        if (commit) return db::queries::save_observed_head(connection, change.project_id, *change.git_commit_hash);
        return apply_change_to_fs_snapshot(connection, change);
    }
    if (change.source == monitor::kSourceFileWatch) return apply_change_to_fs_snapshot(connection, change);
    return {};
}

Result<void> apply_change_to_fs_snapshot(db::Connection& connection, const monitor::WatchedChange& change) {
    switch (change.change_type) {
        case monitor::ChangeType::FileDelete: {
            auto gone = db::queries::delete_fs_snapshot_row(connection, change.project_id, change.file_path);
            if (!gone || !change.old_file_path) return gone;
            return db::queries::delete_fs_snapshot_row(connection, change.project_id, *change.old_file_path);
        }
        case monitor::ChangeType::FileRename:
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

std::vector<SnapshotDiff> diff_fs_snapshot(const db::queries::FsSnapshot& stored, const db::queries::FsSnapshot& fresh) {
    std::vector<SnapshotDiff> diffs;
    for (const auto& [path, entry] : fresh) {
        const auto old = stored.find(path);
        const bool created = old == stored.end();
        const bool modified = !created && (old->second.size != entry.size || old->second.mtime_ms != entry.mtime_ms ||
                                           (old->second.content_hash && entry.content_hash &&
                                            *old->second.content_hash != *entry.content_hash));
        if (created || modified) {
            diffs.push_back({created ? SnapshotDiffKind::Created : SnapshotDiffKind::Modified, path, entry.content_hash,
                             entry.size, entry.mtime_ms});
        }
    }
    for (const auto& [path, entry] : stored) {
        if (!fresh.contains(path)) diffs.push_back({SnapshotDiffKind::Deleted, path, std::nullopt, 0, 0});
    }
    std::stable_sort(diffs.begin(), diffs.end(),
                     [](const SnapshotDiff& a, const SnapshotDiff& b) { return a.relative_path < b.relative_path; });
    return diffs;
}

std::vector<monitor::WatchedChange> snapshot_diffs_to_changes(const std::string& project_id,
                                                              const std::filesystem::path& root,
                                                              const std::vector<SnapshotDiff>& diffs) {
    const auto now = util::time::unix_millis_now();
    const std::string timestamp = std::to_string(std::max<std::int64_t>(now, 0));
    std::vector<monitor::WatchedChange> changes;
    changes.reserve(diffs.size());
    for (const auto& diff : diffs) {
        monitor::WatchedChange change;
        change.project_id = project_id;
        change.source = std::string(monitor::kSourceManualSync);
        change.change_type = diff.kind == SnapshotDiffKind::Created    ? monitor::ChangeType::FileAdd
                             : diff.kind == SnapshotDiffKind::Modified ? monitor::ChangeType::FileModify
                                                                       : monitor::ChangeType::FileDelete;
        change.file_path = diff.relative_path;
        change.abs_path = root / diff.relative_path;
        change.detected_at = timestamp;
        if (diff.kind != SnapshotDiffKind::Deleted && diff.mtime_ms > 0) change.written_at = std::to_string(diff.mtime_ms);
        changes.push_back(std::move(change));
    }
    return changes;
}

}  // namespace kestrune::services::changes

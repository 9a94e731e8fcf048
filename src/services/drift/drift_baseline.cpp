/*
 * Records a folder as rows of size, modification time and hash, and later decides from those rows
 * whether a walked file has changed. A refresh captures first and replaces second, so no row is
 * touched until the walk and the hashing are over. Loading turns the rows back into a map by path,
 * which changed_since_baseline consults for one file at a time.
 */
#include "services/drift/drift_baseline.hpp"

#include "db/queries/drift_baseline.hpp"
#include "db/savepoint.hpp"
#include "services/drift/repo_files.hpp"
#include "services/monitor/ignore_set.hpp"

namespace kestrune::services::drift {

namespace {

constexpr std::string_view kSavepoint = "drift_baseline_replace";
constexpr db::RollbackReport kRollbackReport{"kestrune_lib::db::drift_baseline", "savepoint rollback failed"};

db::queries::DriftBaselineRow row_of(const BaselineEntry& entry) {
    // The size is cast to signed here and back in entry_of, so it returns as it went in.
    return {entry.relative_path, static_cast<std::int64_t>(entry.size), entry.mtime_ms, entry.content_hash};
}

BaselineEntry entry_of(db::queries::DriftBaselineRow row) {
    return {std::move(row.relative_path), static_cast<std::uint64_t>(row.size), row.mtime_ms, std::move(row.content_hash)};
}

}  // namespace

Result<std::vector<BaselineEntry>> capture_drift_baseline(const std::filesystem::path& root) {
    // Opened before the walk, so a root that cannot be opened ends the capture with an error and
    // no entries.
    auto files = RepoFiles::open(root);
    if (!files) return fail(std::move(files.error()));
    monitor::FsSnapshot walked;
    monitor::walk_tree(root, root, monitor::build_ignore_set(root), walked);
    std::vector<BaselineEntry> entries;
    entries.reserve(walked.size());
    for (auto& [path, entry] : walked) {
        // A missing hash does not end the capture; the entry is added all the same.
        entry.content_hash = files->sha256_hex(path);
        entries.push_back(std::move(entry));
    }
    return entries;
}

Result<void> replace_drift_baseline(db::Connection& connection, const std::string& project_id,
                                    const std::vector<BaselineEntry>& entries) {
    return db::in_savepoint(connection, kSavepoint, kRollbackReport, [&]() -> Result<void> {
        // Deleting first clears the paths that are gone from the folder and makes room for those
        // recorded again.
        if (auto deleted = db::queries::delete_drift_baseline(connection, project_id); !deleted) return deleted;
        for (const auto& entry : entries) {
            if (auto inserted = db::queries::insert_drift_baseline_row(connection, project_id, row_of(entry)); !inserted)
                return inserted;
        }
        return {};
    });
}

Result<std::size_t> refresh_drift_baseline(db::Connection& connection, const std::string& project_id,
                                           const std::filesystem::path& root) {
    auto entries = capture_drift_baseline(root);
    if (!entries) return fail(std::move(entries.error()));
    if (auto replaced = replace_drift_baseline(connection, project_id, *entries); !replaced)
        return fail(std::move(replaced.error()));
    return entries->size();
}

Result<std::optional<BaselineMap>> load_drift_baseline(db::Connection& connection, const std::string& project_id) {
    auto rows = db::queries::select_drift_baseline(connection, project_id);
    if (!rows) return fail(std::move(rows.error()));
    // No rows must not become an empty map: against that, each walked file would count as changed.
    if (rows->empty()) return std::optional<BaselineMap>();
    BaselineMap baseline;
    baseline.reserve(rows->size());
    for (auto& row : *rows) {
        // Copied out first, because entry_of moves the path out of the row.
        std::string key = row.relative_path;
        baseline.insert_or_assign(std::move(key), entry_of(std::move(row)));
    }
    return std::optional<BaselineMap>(std::move(baseline));
}

// Goes from the cheapest test to the dearest. Recorded with size 120 and time 1000, a file now at
// 120 and 1000 is unchanged, one at 121 is changed, and neither is read. One at 120 and 2000 is
// hashed, so a file that was rewritten with the same bytes still counts as unchanged.
bool changed_since_baseline(const RepoFiles& files, const monitor::FsSnapshotEntry& walked, const BaselineMap& baseline) {
    const auto recorded = baseline.find(walked.relative_path);
    if (recorded == baseline.end()) return true;
    if (recorded->second.size != walked.size) return true;
    if (recorded->second.mtime_ms == walked.mtime_ms) return false;
    if (!recorded->second.content_hash) return true;
    const auto current = files.sha256_hex(walked.relative_path);
    return !current || *current != *recorded->second.content_hash;
}

}  // namespace kestrune::services::drift

// The drift baseline: a recorded picture of a project folder (every walked file with its size,
// modification time and SHA-256 hash) that a drift check compares the folder with to find the
// files changed since. Captured without the database lock (it reads every file), replaced whole
// under it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app_error.hpp"
#include "services/monitor/fs_walk.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::drift {

class RepoFiles;

// The walk's record of one file, with `content_hash` filled in (none: the file could not be read).
using BaselineEntry = monitor::FsSnapshotEntry;
// Keyed by relative path.
using BaselineMap = std::unordered_map<std::string, BaselineEntry>;

// Walks `root` with the project's ignore set and hashes every file, touching no database. A
// folder that does not exist or cannot be listed fails with Invalid "repo path does not exist or
// is not a directory: {root}"; a file that cannot be read is recorded without a hash.
Result<std::vector<BaselineEntry>> capture_drift_baseline(const std::filesystem::path& root);

// Makes the project's rows exactly `entries` in SAVEPOINT drift_baseline_replace; on any failure
// the previous rows stay. No entries: the project has no baseline afterwards.
Result<void> replace_drift_baseline(db::Connection& connection, const std::string& project_id,
                                    const std::vector<BaselineEntry>& entries);

// Capture then replace on the caller's connection (the import's own lock hold); the number of
// files recorded. A failed capture leaves the stored rows as they were.
Result<std::size_t> refresh_drift_baseline(db::Connection& connection, const std::string& project_id,
                                           const std::filesystem::path& root);

// None when the project has no baseline rows.
Result<std::optional<BaselineMap>> load_drift_baseline(db::Connection& connection, const std::string& project_id);

// True when the walked file is new or changed against the baseline: no entry for its path, another
// size (not read), or the same size with another modification time and a content hash that is
// missing on either side or differs. Same size and time: unchanged without reading.
bool changed_since_baseline(const RepoFiles& files, const monitor::FsSnapshotEntry& walked, const BaselineMap& baseline);

}  // namespace kestrune::services::drift

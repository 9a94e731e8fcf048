// The fs_snapshot table: the last seen size and modification time (and, when the writer had one,
// content hash) of each file of a project, from which a file-system reconciliation starts.
//
// Constant SQL with bound values only; the caller holds the main database lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct FsSnapshotEntry {
    std::string relative_path;
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::optional<std::string> content_hash;
    bool operator==(const FsSnapshotEntry&) const = default;
};

// Keyed by exact, case-sensitive relative path.
using FsSnapshot = std::map<std::string, FsSnapshotEntry>;

Result<FsSnapshot> load_fs_snapshot(Connection& connection, const std::string& project_id);
// Up to `limit` rows of the project in byte order of path, strictly after `after` ("" for the
// first page) and, when `before` is given, strictly before it. Reading a large snapshot page by
// page (the next page starts after the last path of this one) keeps each hold of the lock short;
// the bounds of a folder's rows are "folder/" and "folder0" ('0' follows '/').
Result<std::vector<FsSnapshotEntry>> fs_snapshot_page(Connection& connection, const std::string& project_id,
                                                      const std::string& after,
                                                      const std::optional<std::string>& before, std::size_t limit);
// Replaces every row of the project with `entries` in one savepoint; a failure keeps the old rows.
Result<void> replace_fs_snapshot(Connection& connection, const std::string& project_id,
                                 const std::vector<FsSnapshotEntry>& entries);
Result<void> upsert_fs_snapshot_row(Connection& connection, const std::string& project_id, const FsSnapshotEntry& entry);
Result<void> delete_fs_snapshot_row(Connection& connection, const std::string& project_id,
                                    const std::string& relative_path);

}  // namespace kestrune::db::queries

// The once-per-project purge of rows recorded under paths the ignore policy now excludes: its
// marker table (ignore_purge_done, created here on first use, with columns added to an older copy
// of it), and the chunked deletes. Constant SQL apart from the placeholder lists of the deletes,
// which hold only "?N" marks; every value is bound. The caller holds the main lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// Paths per delete statement.
inline constexpr std::size_t kPurgePathChunk = 500;

inline constexpr std::string_view kDeleteChangeEventsUnderPaths =
    "DELETE FROM change_event\nWHERE project_id = ?1 AND source <> 'git_commit' AND created_at < ?2 AND file_path IN";
inline constexpr std::string_view kDeleteSnapshotRowsUnderPaths =
    "DELETE FROM fs_snapshot WHERE project_id = ?1 AND relative_path IN";

struct PurgeMarker {
    std::string cutover;  // change rows created before it are candidates
    bool done = false;    // the change-row purge already ran
};

// Creates or upgrades the table, re-arms an old marker without a cutover, inserts a fresh one with
// `cutover_candidate`, and answers the project's marker.
Result<PurgeMarker> arm_purge_marker(Connection& connection, const std::string& project_id,
                                     const std::string& cutover_candidate);
Result<void> mark_purge_done(Connection& connection, const std::string& project_id);

// One statement: `prefix` (ending in IN) with "(?k+1, ?k+2, …)" for `paths`, where k is the number
// of `fixed` values bound first. At most `kPurgePathChunk` paths. The number of rows deleted.
Result<std::int64_t> delete_under_paths(Connection& connection, std::string_view prefix,
                                        std::span<const std::string> fixed, std::span<const std::string> paths);

}  // namespace kestrune::db::queries

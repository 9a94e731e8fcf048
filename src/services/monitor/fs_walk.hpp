// Walking a project folder into a snapshot of its files (size and modification time), and reading
// one file's size and time.
//
// Links are never followed: a symbolic link (to a file or a folder) is neither entered nor
// recorded, so nothing outside the root is ever listed. Names that are not valid UTF-8 are skipped
// rather than recorded under a lossy text that names no file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "services/monitor/ignore_set.hpp"

namespace kestrune::services::monitor {

struct FsSnapshotEntry {
    std::string relative_path;  // relative to the walk's root, "/"-separated
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;  // milliseconds since the Unix epoch; negative before 1970
    std::optional<std::string> content_hash;  // the walk leaves it empty
    bool operator==(const FsSnapshotEntry&) const = default;
};

using FsSnapshot = std::unordered_map<std::string, FsSnapshotEntry>;

struct FileStat {
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    bool operator==(const FileStat&) const = default;
};

// Adds an entry for every regular, non-ignored file under `dir` (normally `root` itself), keyed
// by its path relative to `root`, replacing an entry of the same key. Ignored folders are pruned
// with everything below. Never fails: a folder that cannot be listed is skipped with the warning
// "read_dir failed; skipping subtree", a file that cannot be read is skipped silently.
void walk_tree(const std::filesystem::path& root, const std::filesystem::path& dir, const IgnoreSet& ignore,
               FsSnapshot& out);

// Size and modification time, following links; none for a folder or a path that cannot be read.
// A time before 1970 stays negative (whole seconds × 1000 plus the milliseconds of the second), so
// it reads the same on every call.
std::optional<FileStat> file_stat(const std::filesystem::path& path);

}  // namespace kestrune::services::monitor

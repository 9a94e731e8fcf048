// File, folder and history-free file steps the receipt code offers its neighbours: a folder's
// entries without links, the manifests changed against a drift baseline, bounded readable text
// files, the sources of an analysis gap that exist but cannot be read, and file excerpts ready to
// upload. None writes; none fails: a file-system error skips the item (or, where said, yields it).
//
// Paths are relative to a project root the caller passes. Paths that come from an analysis are
// outside input: they are cleaned (no absolute path, no "..", no link that leads out of the root)
// and sensitive files are skipped before anything is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::services::receipt {

inline constexpr std::uintmax_t kTextFileMaxBytes = 512000;
inline constexpr std::size_t kExcerptLines = 50;

struct DirEntry {
    std::string name;
    std::filesystem::path path;
};
// Files and folders of `dir`; symbolic links, unreadable entries and names that are not UTF-8 are
// left out. A missing or unreadable folder gives none.
std::vector<DirEntry> dir_entries(const std::filesystem::path& dir);

struct WalkEntry {
    std::string path;  // relative, slash-separated
    std::uintmax_t size = 0;
    std::int64_t mtime_ms = 0;
};
struct BaselineEntry {
    std::uintmax_t size = 0;
    std::int64_t mtime_ms = 0;
    std::optional<std::string> sha256;  // lower-case hex
};
// The walk's paths whose file changed against the baseline, in walk order. A file is hashed only
// when its size is unchanged and its time is not; an unreadable file counts as changed.
std::vector<std::string> changed_manifests(const std::vector<WalkEntry>& walk,
                                           const std::map<std::string, BaselineEntry>& baseline,
                                           const std::filesystem::path& root);

// Up to `n` (path, content) pairs of the paths that are UTF-8 text files of at most 512000 bytes
// and have no binary or lock extension (compared case-sensitively); later paths are not read.
std::vector<std::pair<std::string, std::string>> text_files(const std::vector<std::string>& paths,
                                                            const std::filesystem::path& root, std::size_t n);

// How `unreadable_sources` opens a file for reading: 0 on success, else the errno. Injectable so
// that tests running as root can show a file that cannot be opened.
using OpenForReading = std::function<int(const std::filesystem::path&)>;
int open_for_reading(const std::filesystem::path& file);

// The cleaned paths of an analysis gap whose files exist but cannot be opened for reading
// (a missing file is not reported; folders, escapes and sensitive files are skipped).
std::vector<std::string> unreadable_sources(const std::vector<std::string>& paths, const std::filesystem::path& root,
                                            const OpenForReading& open = open_for_reading);

// (cleaned path, first 50 lines scrubbed for upload) of each path with a non-empty excerpt;
// escapes, links out of the root and sensitive files are skipped.
std::vector<std::pair<std::string, std::string>> upload_excerpts(const std::vector<std::string>& paths,
                                                                 const std::filesystem::path& root);

}  // namespace kestrune::services::receipt

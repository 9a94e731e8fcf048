// Folder listing, file reading and path writing for the project scan. Walks never follow links:
// listings leave links and names that are not valid UTF-8 out, and files are read through the
// confined reader, so a link anywhere below the root is refused rather than followed. Nothing here
// fails: an unreadable folder lists nothing and an unreadable or unsafe file reads as empty text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::scan {

struct DirEntry {
    std::string name;
    std::filesystem::path path;
    // The entry's own kind as the listing reported it (never a link: links are left out).
    std::filesystem::file_type type = std::filesystem::file_type::unknown;

    bool is_dir() const { return type == std::filesystem::file_type::directory; }
    bool is_file() const { return type == std::filesystem::file_type::regular; }
};

// The folder's entries in listing order, without links, entries whose kind cannot be read and
// names that are not valid UTF-8. The kind comes with the listing where the file system reports
// it, so a walk costs no metadata read per entry.
std::vector<DirEntry> list_dir_entries(const std::filesystem::path& dir);

// The entry's own kind, without following a link; none when its metadata cannot be read.
std::optional<std::filesystem::file_type> own_file_type(const std::filesystem::path& path);
bool is_plain_dir(const std::filesystem::path& path);

// `path` relative to `root` with '/' separators; the whole path when it is not under the root.
// Bytes that are not valid UTF-8 become U+FFFD.
std::string relative_scan_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The first `limit` characters of a regular file inside `root`, reading at most 4 × limit bytes.
// A file whose valid UTF-8 prefix holds fewer than `limit` characters but is followed by an
// invalid sequence is not text and gives "". The result is always valid UTF-8.
std::string read_text_capped(const std::filesystem::path& root, const std::filesystem::path& path,
                             std::size_t limit);

enum class WantedKind { Folders, Files };
// The paths under `dir` whose components equal `components` ASCII-case-insensitively, in listing
// order, depth first; links are never entered or returned.
std::vector<std::filesystem::path> resolve_relative_ci(const std::filesystem::path& dir,
                                                       std::span<const std::string> components, WantedKind wanted);

struct LanguageMarker {
    std::string_view file_name;
    std::string_view language;
};
// The language a file name marks (ASCII case-insensitive), if any.
std::optional<std::string_view> language_of_marker(std::string_view file_name);

// Whether two texts are equal ignoring ASCII case.
bool equals_ascii_ci(std::string_view a, std::string_view b);
// The text after the name's last '.', none when the name has no '.' other than a leading one.
std::optional<std::string_view> file_extension(std::string_view name);

}  // namespace kestrune::services::scan

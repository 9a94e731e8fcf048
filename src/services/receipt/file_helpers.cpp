/*
 * Inspects and reads project files for the receipt code, reporting file-system trouble by leaving
 * an item out or, for manifests and unreadable sources, by listing it. Paths from an analysis pass
 * through confined_path before anything is opened, and both unreadable_sources and upload_excerpts
 * go on with the cleaned path it returns. changed_manifests and text_files join their paths to the
 * root as given, so their callers must pass paths that belong there. Cheap checks on name, size
 * and time come before any content is read.
 */
#include "services/receipt/file_helpers.hpp"

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "services/redaction/upload_hygiene.hpp"
#include "services/redaction/upload_paths.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace kestrune::services::receipt {

namespace fs = std::filesystem;

namespace {

// Spelled without the dot. The array size must match the number of names: spare slots would be
// empty strings, which match a file name ending in a dot, such as "notes.".
constexpr std::array<std::string_view, 32> kBinaryExtensions = {
    "lock", "wasm", "exe", "dll", "so",  "dylib", "zip", "tar", "gz",   "bin",   "png", "jpg", "jpeg", "gif", "ico", "svg",
    "pdf",  "mp3",  "mp4", "wav", "webm", "ttf",  "otf", "eot", "woff", "woff2", "pyc", "class", "pdb", "o",  "a",   "rlib"};

// Only the part after the last dot of the file name counts: "a.tar.gz" gives "gz". A name whose
// only dot comes first, such as ".lock", has no extension.
bool binary_extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (name.empty() || name == "..") return false;
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    for (std::string_view known : kBinaryExtensions) {
        if (extension == known) return true;
    }
    return false;
}

// Copying an empty file sets the fail bit on `out`, which is not tested, so an empty file gives an
// empty string and not nullopt.
std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

// The cleaned path of an outside-given relative path whose file stays inside the root once links
// are followed; none for escapes and sensitive files.
std::optional<std::string> confined_path(const std::string& path, const fs::path& root) {
    if (path.ends_with('/')) return std::nullopt;
    auto cleaned = redaction::clean_rel_path(path);
    // The sensitivity check needs the cleaned spelling, so it cannot move ahead of the cleaning.
    if (!cleaned || redaction::is_sensitive_upload_path(*cleaned)) return std::nullopt;
    std::error_code ec;
    // weakly_canonical follows links in the part of the path that exists and accepts a missing
    // rest, so a file that does not exist still passes here and the callers deal with it.
    const fs::path real_root = fs::weakly_canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path real_file = fs::weakly_canonical(root / *cleaned, ec);
    if (ec) return std::nullopt;
    // Compared component by component: as plain text "/work/app" is a prefix of "/work/app2/x",
    // but its last component differs. The four-iterator form also copes with a file path shorter
    // than the root's.
    const auto [root_end, file_it] = std::mismatch(real_root.begin(), real_root.end(), real_file.begin(), real_file.end());
    if (root_end != real_root.end()) return std::nullopt;
    return cleaned;
}

// Lines are joined without a final line break. A file that cannot be opened and an empty one both
// give an empty string.
std::string head_lines(const fs::path& file, std::size_t lines) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string out;
    std::string line;
    for (std::size_t i = 0; i < lines && std::getline(in, line); ++i) {
        if (i > 0) out.push_back('\n');
        out += line;
    }
    return out;
}

}  // namespace

// Entries come in the unspecified order of the directory iterator; a caller that needs a stable
// order must sort them.
std::vector<DirEntry> dir_entries(const fs::path& dir) {
    std::vector<DirEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error in mid-listing ends the loop but keeps the entries gathered so far.
        if (ec) break;
        std::error_code status_ec;
        if (it->is_symlink(status_ec) || status_ec) continue;
        std::string name = it->path().filename().string();
        if (!util::text::is_valid_utf8(name)) continue;
        entries.push_back(DirEntry{std::move(name), it->path()});
    }
    return entries;
}

// Baseline paths that the walk lacks are not reported, so a deleted manifest does not show up
// here.
std::vector<std::string> changed_manifests(const std::vector<WalkEntry>& walk,
                                           const std::map<std::string, BaselineEntry>& baseline,
                                           const fs::path& root) {
    std::vector<std::string> changed;
    for (const WalkEntry& entry : walk) {
        const auto known = baseline.find(entry.path);
        // A new path or a different size settles the matter without reading the file.
        if (known == baseline.end() || known->second.size != entry.size) {
            changed.push_back(entry.path);
            continue;
        }
        if (known->second.mtime_ms == entry.mtime_ms) continue;
        const auto content = read_file(root / entry.path);
        // With equal sizes and times 1000 and 2000, a matching hash means the file was merely
        // touched. A baseline without a hash cannot prove that, so the path counts as changed.
        const bool same = known->second.sha256 && content && util::sha256_hex(*content) == *known->second.sha256;
        if (!same) changed.push_back(entry.path);
    }
    return changed;
}

std::vector<std::pair<std::string, std::string>> text_files(const std::vector<std::string>& paths, const fs::path& root,
                                                            std::size_t n) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& path : paths) {
        // The limit counts accepted files, not paths tried, so skipped ones do not use it up.
        if (files.size() >= n) break;
        if (binary_extension(path)) continue;
        std::error_code ec;
        const auto size = fs::file_size(root / path, ec);
        // Tested before reading, so that a huge file is not loaded just to be rejected.
        if (ec || size > kTextFileMaxBytes) continue;
        auto content = read_file(root / path);
        if (!content || !util::text::is_valid_utf8(*content)) continue;
        files.emplace_back(path, std::move(*content));
    }
    return files;
}

// Tries a real open, which takes every permission rule of the system into account. O_CLOEXEC keeps
// the short-lived descriptor from leaking into a program another thread starts meanwhile.
int open_for_reading(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

std::vector<std::string> unreadable_sources(const std::vector<std::string>& paths, const fs::path& root,
                                            const OpenForReading& open) {
    std::vector<std::string> unreadable;
    for (const std::string& path : paths) {
        auto cleaned = confined_path(path, root);
        if (!cleaned) continue;
        std::error_code ec;
        // `ec` goes untested because a failed status is not a directory, so the path moves on to
        // the open, whose errno decides.
        if (fs::is_directory(fs::symlink_status(root / *cleaned, ec))) continue;
        const int error = open(root / *cleaned);
        // ENOTDIR means that a parent in the path is a plain file, so the source is as missing as
        // with ENOENT. Other errors, such as EACCES, get the path reported.
        if (error == 0 || error == ENOENT || error == ENOTDIR) continue;
        unreadable.push_back(std::move(*cleaned));
    }
    return unreadable;
}

std::vector<std::pair<std::string, std::string>> upload_excerpts(const std::vector<std::string>& paths,
                                                                 const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> excerpts;
    for (const std::string& path : paths) {
        auto cleaned = confined_path(path, root);
        if (!cleaned) continue;
        std::error_code ec;
        // Follows links, whose targets confined_path has already found to be inside the root.
        // Pipes and devices are left out, since reading them could block.
        if (!fs::is_regular_file(root / *cleaned, ec)) continue;
        const std::string head = head_lines(root / *cleaned, kExcerptLines);
        if (head.empty()) continue;
        excerpts.emplace_back(std::move(*cleaned), redaction::scrub_for_upload(head).into_text());
    }
    return excerpts;
}

}  // namespace kestrune::services::receipt

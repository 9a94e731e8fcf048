#include "context_engine/topology/source_walk.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/log.hpp"
#include "platform/confined_fs.hpp"
#include "platform/unique_fd.hpp"
#include "services/monitor/agent_artifacts.hpp"
#include "services/scan/scan_paths.hpp"
#include "util/text.hpp"

namespace kestrune::context_engine::topology {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kestrune_lib::context_engine::topology::walk";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 14> kSourceExtensions = {"rs", "ts", "tsx", "js",  "jsx", "mjs", "cjs",
                                                                  "py", "pyi", "go", "mod", "kt", "kts", "java"};

struct ListedEntry {
    std::string name;
    unsigned char type;  // a dirent type; DT_UNKNOWN when the file system does not say
};

struct Listing {
    std::vector<ListedEntry> entries;
    bool broken = false;  // the listing stopped at an entry that could not be read
};

// The folder's entries in the order the system gives them. The folder's own descriptor stays
// unmoved: the listing reads through a second one. Fails with errno when it cannot be opened.
std::expected<Listing, int> list_entries(int dir_fd) {
    platform::UniqueFd listing_fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing_fd) return std::unexpected(errno);
    DIR* dir = ::fdopendir(listing_fd.get());
    if (dir == nullptr) return std::unexpected(errno);
    (void)listing_fd.release();
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    Listing listing;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") listing.entries.push_back({std::string(name), entry->d_type});
        errno = 0;
    }
    listing.broken = errno != 0;
    return listing;
}

std::string join_relative(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out += dir;
    out += '/';
    out += name;
    return out;
}

class Walker {
public:
    Walker(const platform::ConfinedDir& root, std::string root_text, const std::set<std::string>& skipped)
        : root_(root), root_text_(std::move(root_text)), skipped_(skipped) {}

    void walk_dir(const platform::ConfinedDir& dir, const std::string& rel, const Listing& listing, int depth) {
        for (const auto& entry : listing.entries) visit(dir, rel, entry, depth);
        if (listing.broken) record_unreadable_dir(rel);
    }

    SourceWalk take() { return std::move(out_); }

private:
    void visit(const platform::ConfinedDir& dir, const std::string& rel, const ListedEntry& entry, int depth) {
        const bool utf8_name = util::text::is_valid_utf8(entry.name);
        // A name that is not UTF-8 is tested under its replaced text only to see whether the
        // rules skip it anyway; it is never recorded under that text.
        const std::string path = join_relative(rel, utf8_name ? entry.name : util::text::to_utf8_lossy(entry.name));
        if (services::scan::is_ignored_scan_path(path, skipped_) || services::monitor::is_agent_artifact_path(path, {})) {
            return;
        }
        unsigned char type = entry.type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            // Metadata that cannot be read leaves the entry to be handled as a file.
            if (::fstatat(dir.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
        }
        if (type == DT_DIR) {
            if (depth + 1 > kMaxWalkDepth) return;
            if (!utf8_name) {
                ++out_.skipped_read_error;
                return;
            }
            enter_dir(dir, path, entry.name, depth + 1);
            return;
        }
        if (!is_source_file_name(entry.name)) return;
        if (!utf8_name) {
            ++out_.skipped_read_error;
            return;
        }
        if (type == DT_LNK) {
            read_linked(path);
        } else {
            read_plain(dir, path, entry.name);
        }
    }

    void enter_dir(const platform::ConfinedDir& parent, const std::string& path, const std::string& name, int depth) {
        auto child = parent.open_dir(name);
        if (!child) {
            record_unreadable_dir(path);
            return;
        }
        auto listing = list_entries(child->fd());
        if (!listing) {
            record_unreadable_dir(path);
            return;
        }
        walk_dir(*child, path, *listing, depth);
    }

    void read_plain(const platform::ConfinedDir& dir, const std::string& path, const std::string& name) {
        struct stat opened {};
        // One byte over the limit tells an oversized file without reading the rest of it.
        auto content = dir.read_file_prefix(name, kMaxSourceFileBytes + 1, &opened);
        if (!content) return unreadable(path);
        if (!*content) return vanished();
        if (too_large(path, **content, opened)) return;
        accept(path, std::move(**content));
    }

    bool too_large(const std::string& path, const std::string& content, const struct stat& opened) {
        if (content.size() <= kMaxSourceFileBytes) return false;
        out_.skipped_too_large.emplace_back(path, static_cast<std::uint64_t>(opened.st_size));
        return true;
    }

    // A file link: read only when its canonical target lies inside the root, and then through
    // that target beneath the root, confirming that the file opened is the one checked.
    void read_linked(const std::string& path) {
        const std::string link_text = root_text_ == "/" ? "/" + path : root_text_ + "/" + path;
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(link_text.c_str(), nullptr), &std::free);
        if (!real) return errno == ENOENT ? vanished() : unreadable(path);
        const std::string_view canonical = real.get();
        const auto inside = relative_to_root(canonical);
        if (!inside) {
            logging::warn(kTarget, "topology derive: rejected path traversal attempt (escape via symlink)",
                          {{"source_path", path}});
            ++out_.skipped_escape;
            return;
        }
        struct stat checked {};
        if (::stat(real.get(), &checked) != 0) return errno == ENOENT ? vanished() : unreadable(path);
        if (!S_ISREG(checked.st_mode) || inside->empty()) return unreadable(path);
        struct stat opened {};
        auto content = root_.read_file_prefix(*inside, kMaxSourceFileBytes + 1, &opened);
        if (!content) return unreadable(path);
        if (!*content) return vanished();
        if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) return unreadable(path);
        if (too_large(path, **content, opened)) return;
        accept(path, std::move(**content));
    }

    // The canonical path relative to the root ("" for the root itself), compared component by
    // component; none when it lies outside.
    std::optional<std::string> relative_to_root(std::string_view canonical) const {
        if (root_text_ == "/") return std::string(canonical.substr(1));
        if (canonical == root_text_) return std::string();
        if (canonical.size() > root_text_.size() && canonical.starts_with(root_text_) &&
            canonical[root_text_.size()] == '/') {
            return std::string(canonical.substr(root_text_.size() + 1));
        }
        return std::nullopt;
    }

    void accept(const std::string& path, std::string content) {
        if (!util::text::is_valid_utf8(content)) return unreadable(path);
        if (content.starts_with(kByteOrderMark)) content.erase(0, kByteOrderMark.size());
        out_.files.push_back(SourceFile{path, std::move(content)});
    }

    void unreadable(const std::string& path) {
        ++out_.skipped_read_error;
        out_.unreadable_files.insert(path);
    }

    // A file that no longer exists is counted but not recorded: nothing of it is left to keep.
    void vanished() { ++out_.skipped_read_error; }

    void record_unreadable_dir(const std::string& path) {
        for (const auto& known : out_.unreadable_dirs) {
            if (known == path) return;
        }
        ++out_.skipped_read_error;
        out_.unreadable_dirs.push_back(path);
    }

    const platform::ConfinedDir& root_;
    const std::string root_text_;
    const std::set<std::string>& skipped_;
    SourceWalk out_;
};

}  // namespace

bool is_source_file_name(std::string_view name) {
    if (name == "..") return false;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const auto extension = name.substr(dot + 1);
    for (const auto known : kSourceExtensions) {
        if (extension == known) return true;
    }
    return false;
}

std::expected<SourceWalk, int> walk_source_files(const fs::path& canonical_root, const std::set<std::string>& skipped_dirs) {
    auto root = platform::ConfinedDir::open_root(canonical_root);
    if (!root) return std::unexpected(root.error().kind == platform::ConfinedError::Kind::Link ? ELOOP : root.error().error);
    auto listing = list_entries(root->fd());
    if (!listing) return std::unexpected(listing.error());
    Walker walker(*root, canonical_root.native(), skipped_dirs);
    walker.walk_dir(*root, "", *listing, 0);
    return walker.take();
}

}  // namespace kestrune::context_engine::topology

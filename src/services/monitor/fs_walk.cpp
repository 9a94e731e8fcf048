/*
 * Fills a snapshot map with the files below a folder, and reads the size and time of a single
 * file. The entry function places the start folder under the root, turns it away if it is ignored,
 * and hands an open descriptor to a walker that recurses depth first and writes straight into the
 * caller's map. Ignore rules come from the root's set and from a stack of nested rule sets that
 * grows and shrinks with the recursion. Walk and single read share one conversion, so an unchanged
 * file gives equal values in both.
 */
#include "services/monitor/fs_walk.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_error.hpp"
#include "logging/log.hpp"
#include "services/monitor/repo_paths.hpp"
#include "util/text.hpp"

namespace kestrune::services::monitor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::fs_walk";

// The nanoseconds count forward from the whole second even before 1970: 1.5 s before the epoch is
// stored as -2 s plus 500,000,000 ns, which gives -2000 + 500 = -1500.
std::int64_t mtime_millis(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Only a folder gives none here. Keeping sockets and other kinds out of a snapshot is left to
// `visit`, which checks the entry type first.
std::optional<FileStat> stat_result(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return FileStat{static_cast<std::uint64_t>(st.st_size), mtime_millis(st)};
}

// One walk: descends through folder descriptors (openat/fstatat), so every entry costs one
// name lookup in its own folder instead of a resolution of its whole path.
class Walker {
public:
    Walker(const IgnoreSet& ignore, FsSnapshot& out) : ignore_(ignore), out_(out) {}

    // `fd` is an open folder (owned here); `display` its full path for warnings; `rel` its path
    // relative to the root ("" for the root itself).
    void walk(int fd, const std::string& display, const std::string& rel) {
        // On success the stream owns `fd` and closedir closes it. On failure `fd` is still ours to
        // close, and errno is saved first because close may overwrite it.
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int err = errno;
            ::close(fd);
            warn_unlistable(display, err);
            return;
        }
        // A folder's own .gitignore (a tool's cache folder holds "*") rules what lies below it.
        const bool nested = !rel.empty() && push_nested_rules(display, rel);
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            visit(dir, entry, name, display, rel);
            errno = 0;
        }
        ::closedir(dir);
        // Popped only if this call pushed, so the stack holds just the folders above the entry
        // being visited; a sibling folder must not meet these rules.
        if (nested) nested_.pop_back();
    }

private:
    void visit(DIR* dir, const dirent* entry, std::string_view name, const std::string& display, const std::string& rel) {
        if (!util::text::is_valid_utf8(name)) {
            logging::debug(kTarget, "skipping a name that is not valid UTF-8",
                           {{"path", display + "/" + util::text::to_utf8_lossy(name)}});
            return;
        }
        const int dfd = ::dirfd(dir);
        unsigned char type = entry->d_type;
        struct stat st {};
        bool have_stat = false;
        // Some file systems report no type. The stat does not follow links, so a link still shows
        // as one and is dropped below; a file reuses this result instead of a second stat.
        if (type == DT_UNKNOWN) {
            if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            have_stat = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        if (type != DT_DIR && type != DT_REG) return;  // links are never followed; sockets, fifos… are not files
        std::string child_rel = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
        if (type == DT_DIR) {
            // The short test is enough because the walk only gets here through folders that were
            // themselves kept.
            if (is_ignored_in_kept_folder(ignore_, child_rel, true) || ignored_by_nested_rules(child_rel, true)) return;
            // If the folder was swapped for a link since it was listed, O_NOFOLLOW makes the open
            // fail instead of leading the walk out of the root.
            const int child = ::openat(dfd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const std::string child_display = display + "/" + std::string(name);
            if (child < 0) {
                warn_unlistable(child_display, errno);
                return;
            }
            walk(child, child_display, child_rel);
            return;
        }
        if (is_ignored_in_kept_folder(ignore_, child_rel, false) || ignored_by_nested_rules(child_rel, false)) return;
        if (!have_stat && ::fstatat(dfd, entry->d_name, &st, 0) != 0) return;
        auto stat = stat_result(st);
        if (!stat) return;
        // The entry takes its copy of `child_rel` before the next line moves the string into the
        // key; the two must stay in this order.
        FsSnapshotEntry item{child_rel, stat->size, stat->mtime_ms, std::nullopt};
        out_.insert_or_assign(std::move(child_rel), std::move(item));
    }

    bool push_nested_rules(const std::string& display, const std::string& rel) {
        auto rules = nested_ignore_set(fs::path(display) / ".gitignore");
        if (!rules) return false;
        nested_.push_back({rel + "/", std::move(*rules)});
        return true;
    }
    bool ignored_by_nested_rules(const std::string& child_rel, bool is_dir) const {
        // Each prefix on the stack is a folder above `child_rel`, so the cut stays in range:
        // "a/b/c.txt" under "a/" is tested as "b/c.txt". One match is enough, so a deeper "!" rule
        // does not bring back what a higher folder ignores.
        for (const auto& [prefix, rules] : nested_) {
            if (is_ignored_in_kept_folder(rules, std::string_view(child_rel).substr(prefix.size()), is_dir)) return true;
        }
        return false;
    }

    static void warn_unlistable(const std::string& path, int err) {
        logging::warn(kTarget, "read_dir failed; skipping subtree",
                      {{"path", path}, {"error", core::IoError::from_errno(err).to_string()}});
    }

    const IgnoreSet& ignore_;
    FsSnapshot& out_;
    std::vector<std::pair<std::string, IgnoreSet>> nested_;  // folder path with its "/", its rules
};

}  // namespace

void walk_tree(const fs::path& root, const fs::path& dir, const IgnoreSet& ignore, FsSnapshot& out) {
    std::string rel;
    const auto root_text = root.lexically_normal().native();
    const auto dir_text = dir.lexically_normal().native();
    auto trimmed = [](std::string text) {
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    };
    // Trailing slashes are cut first, so "/p/" and "/p" count as the same folder and `rel` stays
    // empty; "/" itself is kept.
    if (trimmed(dir_text) != trimmed(root_text)) {
        auto inside = strip_folder_prefix(trimmed(dir_text), trimmed(root_text));
        if (!inside) return;  // nothing of another folder is recorded under this root
        rel = std::move(*inside);
        // The walk starts in the middle of the tree, so the folders above `dir` have not been
        // tested yet: this needs the full tests, not the short one for kept folders.
        if (is_ignored(ignore, rel, true) || is_ignored_by_nested_gitignore(root, rel, true)) return;
    }
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        logging::warn(kTarget, "read_dir failed; skipping subtree",
                      {{"path", dir.string()}, {"error", core::IoError::from_errno(errno).to_string()}});
        return;
    }
    Walker(ignore, out).walk(fd, trimmed(dir.native()), rel);
}

std::optional<FileStat> file_stat(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stat_result(st);
}

}  // namespace kestrune::services::monitor

/*
 * Walks a repository in two phases: plain folders recursively, then the folder links met on the
 * way, from a queue that may grow while it is worked off. Each entry is filtered by its
 * root-relative path, then listed, entered or resolved as a link. Both phases share one set of
 * canonical folders, which stops link cycles and double listings.
 */
#include "context_engine/edges/repo_files.hpp"

#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/confined_fs.hpp"
#include "services/monitor/agent_artifacts.hpp"
#include "services/scan/scan_paths.hpp"
#include "util/text.hpp"

namespace kestrune::context_engine::edges {

namespace {

// An empty base gives the bare name, so top-level paths get no leading separator; a base of "/"
// does not get a second one.
std::string join(const std::string& base, const std::string& name, char separator) {
    if (base.empty()) return name;
    std::string out;
    out.reserve(base.size() + 1 + name.size());
    out += base;
    if (base.back() != separator) out += separator;
    out += name;
    return out;
}

std::optional<std::string> canonical_of(const std::string& path) {
    // `realpath` allocates the result itself when given a null buffer, so it must be released with
    // `free`.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// Good for one `run`, which moves the list out. The root must already be canonical, as link
// targets are compared with it as text, and `skipped` is held by reference and must outlive the
// walk.
class RepoFileWalk {
public:
    RepoFileWalk(std::string root, const std::set<std::string>& skipped) : root_(std::move(root)), skipped_(skipped) {}

    std::vector<std::string> run() {
        visited_.insert(root_);
        if (auto root = platform::ConfinedDir::open_root(root_)) walk(*root, root_, "", 0);
        while (!links_.empty()) {
            const Folder folder = std::move(links_.front());
            links_.pop_front();
            // Checked again here because two links to one folder can both be queued before either
            // is walked.
            if (!visited_.insert(folder.canonical).second) continue;
            // Opened from "/" without following any link: a target swapped for a link since it
            // was resolved is refused.
            if (auto dir = platform::ConfinedDir::open_root(folder.canonical)) walk(*dir, folder.canonical, folder.rel, folder.depth);
        }
        return std::move(files_);
    }

private:
    struct Folder {
        std::string canonical;
        std::string rel;
        int depth = 0;
    };

    void walk(const platform::ConfinedDir& dir, const std::string& canonical, const std::string& rel, int depth) {
        auto names = dir.entry_names();
        if (!names) return;
        for (const auto& name : *names) visit(dir, canonical, rel, name, depth);
    }

    void visit(const platform::ConfinedDir& dir, const std::string& canonical, const std::string& rel,
               const std::string& name, int depth) {
        if (!util::text::is_valid_utf8(name)) return;
        std::string path = join(rel, name, '/');
        if (services::scan::is_ignored_scan_path(path, skipped_) || services::monitor::is_agent_artifact_path(path, {})) {
            return;
        }
        struct stat own {};
        // Asks relative to the open folder and without following, so a link reports itself and not
        // its target.
        if (::fstatat(dir.fd(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
            files_.push_back(std::move(path));
            return;
        }
        const std::string full = join(canonical, name, '/');
        if (S_ISLNK(own.st_mode)) return follow_link(full, std::move(path), depth);
        if (!S_ISDIR(own.st_mode)) {
            files_.push_back(std::move(path));
            return;
        }
        // At depth 15 a child folder is still entered, at 16 it is not. The depth test comes
        // first, so a folder refused for depth is not marked as visited and a shallower link can
        // still reach it.
        if (depth + 1 > kMaxRepoFileDepth || !visited_.insert(full).second) return;
        if (auto child = dir.open_dir(name)) walk(*child, full, path, depth + 1);
    }

    void follow_link(const std::string& full, std::string path, int depth) {
        const auto target = canonical_of(full);
        if (!target || !inside_root(*target)) return;
        struct stat st {};
        if (::stat(target->c_str(), &st) != 0) return;
        if (!S_ISDIR(st.st_mode)) {
            files_.push_back(std::move(path));
            return;
        }
        // Only looks and does not insert: marking the target now would make `visit` refuse the
        // real folder if the plain walk reaches it later.
        if (depth + 1 > kMaxRepoFileDepth || visited_.contains(*target)) return;
        links_.push_back({*target, std::move(path), depth + 1});
    }

    // The root itself or below it, compared by whole path components.
    bool inside_root(const std::string& canonical) const {
        // Every absolute path is below "/", but the test below would refuse "/etc", whose
        // character after the root is 'e'.
        if (root_ == "/") return true;
        // The separator check keeps siblings out: with root "/srv/app", "/srv/app/x" passes and
        // "/srv/application" does not.
        return canonical == root_ || (canonical.size() > root_.size() && canonical.starts_with(root_) &&
                                      canonical[root_.size()] == '/');
    }

    const std::string root_;
    const std::set<std::string>& skipped_;
    std::unordered_set<std::string> visited_;  // canonical folders walked or about to be
    std::deque<Folder> links_;                 // folder links waiting for the plain tree
    std::vector<std::string> files_;
};

}  // namespace

std::vector<std::string> collect_repo_files(const std::filesystem::path& canonical_root,
                                            const std::set<std::string>& skipped) {
    return RepoFileWalk(canonical_root.native(), skipped).run();
}

}  // namespace kestrune::context_engine::edges

/*
 * Turns the folder removals and renames of one folded batch into a single rescan request, and
 * tells which other events that request makes redundant. The flush places the request at the index
 * of the first such event, skips the folder events themselves and drops later events that touch a
 * scope.
 */
#include "services/monitor/folder_rescan.hpp"

#include <string_view>

#include "services/monitor/repo_paths.hpp"

namespace kestrune::services::monitor {

namespace {

using platform::FsEvent;
using platform::FsEventKind;

std::optional<std::string> relative_of(const std::filesystem::path& path, const std::filesystem::path& canonical_root) {
    return strip_folder_prefix(path.native(), canonical_root.native());
}

// Whether `path` or one of its ancestors is in `folders`.
bool within(std::string_view path, const std::unordered_set<std::string>& folders) {
    // Tests whole path components, shortest first: "a/b/c" looks up "a", "a/b", then itself, so a
    // folder "a" never matches "ab/c".
    for (std::size_t end = path.find('/'); end != std::string_view::npos; end = path.find('/', end + 1)) {
        if (folders.contains(std::string(path.substr(0, end)))) return true;
    }
    return folders.contains(std::string(path));
}

}  // namespace

bool is_folder_departure(const FsEvent& event) {
    return event.is_dir && (event.kind == FsEventKind::Remove || event.kind == FsEventKind::Rename);
}

std::optional<FolderRescan> folder_rescan_of(const std::vector<FsEvent>& events,
                                             const std::filesystem::path& canonical_root, const IgnoreSet& ignore) {
    std::optional<std::size_t> at;
    std::vector<std::string> named;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!is_folder_departure(events[i])) continue;
        // Set even when this event's own paths are ignored, so the rescan may precede the first
        // folder it names.
        if (!at) at = i;
        for (const auto& path : events[i].paths) {
            auto relative = relative_of(path, canonical_root);
            if (relative && !is_ignored(ignore, *relative, true)) named.push_back(std::move(*relative));
        }
    }
    if (named.empty()) return std::nullopt;
    // A folder inside another one of the batch is covered by the outer one's walk.
    const std::unordered_set<std::string> all(named.begin(), named.end());
    FolderRescan rescan;
    rescan.at = *at;
    for (auto& folder : named) {
        const auto slash = folder.rfind('/');
        // Looks up only the parent, as each folder is itself in `all`: with "a" and "a/b" named,
        // just "a" stays.
        if (slash != std::string::npos && within(std::string_view(folder).substr(0, slash), all)) continue;
        if (rescan.scope_set.insert(folder).second) rescan.scopes.push_back(std::move(folder));
    }
    return rescan;
}

bool lies_in_rescan(const FsEvent& event, const FolderRescan& rescan, const std::filesystem::path& canonical_root) {
    // One path inside is enough, so a rename across a scope's edge counts too.
    for (const auto& path : event.paths) {
        if (auto relative = relative_of(path, canonical_root); relative && within(*relative, rescan.scope_set)) return true;
    }
    return false;
}

}  // namespace kestrune::services::monitor

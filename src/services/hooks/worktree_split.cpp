#include "services/hooks/worktree_split.hpp"

#include "services/hooks/recorder_seams.hpp"

namespace kestrune::services::hooks {

std::optional<WorktreeMatch> match_worktree_root(const std::vector<std::string>& roots, std::string_view path) {
    const std::string* best = nullptr;
    for (const std::string& root : roots) {
        if (root.empty() || root.size() >= path.size() || !path.starts_with(root)) continue;
        // "wt/a" must not claim "wt/ab/x": the root ends a component of the path.
        if (root.back() != '/' && path[root.size()] != '/') continue;
        if (!best || root.size() >= best->size()) best = &root;
    }
    if (!best) return std::nullopt;
    std::string_view rest = path.substr(best->size());
    if (rest.starts_with('/')) rest.remove_prefix(1);
    return WorktreeMatch{*best, std::string(rest)};
}

std::string worktree_identity_for_root(const ProjectRootPaths& roots, std::optional<std::string_view> matched) {
    std::string folder = roots.lexical;
    if (matched) {
        std::string_view root = *matched;
        while (root.ends_with('/')) root.remove_suffix(1);
        if (!root.empty()) folder += "/" + std::string(root);
    }
    return work_tree_containing(roots.lexical, folder);
}

std::pair<std::string, std::string> split_worktree_path(const std::vector<std::string>& worktree_roots,
                                                        const ProjectRootPaths& roots, std::string_view path) {
    if (auto match = match_worktree_root(worktree_roots, path)) {
        return {worktree_identity_for_root(roots, match->root), std::move(match->rest)};
    }
    return {worktree_identity_for_root(roots, std::nullopt), std::string(path)};
}

}  // namespace kestrune::services::hooks

/*
 * Splits a reported path into the work tree it belongs to and the remainder inside that tree. The
 * longest matching root is cut off the path, then joined to the project's lexical root and
 * resolved to a known work tree. Without a match the path stays whole and the project root's own
 * work tree is used.
 */
#include "services/hooks/worktree_split.hpp"

namespace kestrune::services::hooks {

std::string RepoLayout::work_tree_containing(std::string_view folder) const {
    const std::string resolved = canonicalize(std::string(folder)).value_or(std::string(folder));
    const std::string* best = nullptr;
    for (const std::string& tree : linked_work_trees) {
        if (path_starts_with_root(tree, resolved) && (!best || tree.size() > best->size())) best = &tree;
    }
    // Linked trees are asked before the main one: a linked tree nested in the main tree lies under
    // both roots.
    if (best) return *best;
    if (main_work_tree && path_starts_with_root(*main_work_tree, resolved)) return *main_work_tree;
    return project_root;
}

std::vector<std::string> RepoLayout::nested_roots(const ProjectRootPaths& roots) const {
    std::vector<std::string> out;
    for (const std::string& tree : linked_work_trees) {
        // A tree with no repo-relative path is left out.
        auto relative = repo_relative_path(roots, "", tree, false);
        if (relative) out.push_back(*relative + "/");
    }
    return out;
}

std::optional<WorktreeMatch> match_worktree_root(const std::vector<std::string>& roots, std::string_view path) {
    const std::string* best = nullptr;
    for (const std::string& root : roots) {
        // A path equal to a root is no match, so the root itself stays an ordinary path.
        if (root.empty() || root.size() >= path.size() || !path.starts_with(root)) continue;
        // "wt/a" must not claim "wt/ab/x": the root ends a component of the path.
        if (root.back() != '/' && path[root.size()] != '/') continue;
        if (!best || root.size() >= best->size()) best = &root;
    }
    if (!best) return std::nullopt;
    // With roots "wt" and "wt/a/", "wt/a/x.cpp" leaves "x.cpp".
    std::string_view rest = path.substr(best->size());
    if (rest.starts_with('/')) rest.remove_prefix(1);
    return WorktreeMatch{*best, std::string(rest)};
}

std::string worktree_identity_for_root(const ProjectRootPaths& roots, const RepoLayout& layout,
                                       std::optional<std::string_view> matched) {
    std::string folder = roots.lexical;
    if (matched) {
        // Roots may end in a slash, as those from nested_roots do; one of slashes alone leaves the
        // project root.
        std::string_view root = *matched;
        while (root.ends_with('/')) root.remove_suffix(1);
        if (!root.empty()) folder += "/" + std::string(root);
    }
    return layout.work_tree_containing(folder);
}

std::pair<std::string, std::string> split_worktree_path(const std::vector<std::string>& worktree_roots,
                                                        const ProjectRootPaths& roots, const RepoLayout& layout,
                                                        std::string_view path) {
    if (auto match = match_worktree_root(worktree_roots, path)) {
        return {worktree_identity_for_root(roots, layout, match->root), std::move(match->rest)};
    }
    return {worktree_identity_for_root(roots, layout, std::nullopt), std::string(path)};
}

}  // namespace kestrune::services::hooks

// Which work tree of the project's repository a project-relative path falls in: the linked
// worktrees inside the project root are known by their project-relative folders ("wt/a/"), and a
// path under one of them is kept relative to that work tree, with the work tree's folder as its
// identity. Reads the repository (through the work-tree lookup), writes nothing; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/hooks/agent_paths.hpp"

namespace kestrune::services::hooks {

struct WorktreeMatch {
    std::string root;  // the matched root as listed
    std::string rest;  // the path after it
    bool operator==(const WorktreeMatch&) const = default;
};

// Among the roots strictly shorter than `path` that it begins with (exact bytes, ending at a
// component boundary), the longest; of equally long ones the later in the list.
std::optional<WorktreeMatch> match_worktree_root(const std::vector<std::string>& roots, std::string_view path);

// The folder of the work tree that owns `matched` (a listed root, trailing '/' ignored) below the
// lexical project root, or of the project root itself when nothing matched; the lexical root
// unchanged when the repository knows no such work tree.
std::string worktree_identity_for_root(const ProjectRootPaths& roots, std::optional<std::string_view> matched);

// (work tree folder, path inside it) of a project-relative path.
std::pair<std::string, std::string> split_worktree_path(const std::vector<std::string>& worktree_roots,
                                                        const ProjectRootPaths& roots, std::string_view path);

}  // namespace kestrune::services::hooks

// Which work tree of the project's repository a folder or a project-relative path falls in.
//
// One repository can have several work trees (the main one and linked worktrees); agents often
// work inside a linked worktree below the project root. `RepoLayout` is the repository's work
// trees as one call reads them (once); the rest are pure functions of it. Linked worktrees inside
// the root are known by their project-relative folders ("wt/a/"), and a path under one of them is
// kept relative to that work tree, with the work tree's folder as its identity. Any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/hooks/agent_paths.hpp"

namespace kestrune::services::hooks {

struct RepoLayout {
    std::string project_root;                   // the answer where the repository knows no work tree
    std::optional<std::string> main_work_tree;  // canonical; none when the root is in no repository
    std::vector<std::string> linked_work_trees;  // canonical folders of the valid linked worktrees

    // The work tree (main or linked, the innermost) holding the folder, or `project_root`.
    std::string work_tree_containing(std::string_view folder) const;
    // The project-relative folders, each ending in '/', of the linked worktrees inside the root.
    std::vector<std::string> nested_roots(const ProjectRootPaths& roots) const;
};

// The work trees of the repository holding the project root (searched upwards from it), read for
// every hook call of a project without opening its repository each time: a layout read before is
// given again while the files it was read from are unchanged (the `.git` entries between the root
// and the work tree, the repository's worktrees folder, each linked worktree's gitdir file and
// folder), which a few stat calls tell. A root in no repository is read afresh every time; a new
// `RepoLayouts` reads every root afresh. Any thread.
class RepoLayouts {
public:
    RepoLayouts();
    ~RepoLayouts();
    RepoLayouts(const RepoLayouts&) = delete;
    RepoLayouts& operator=(const RepoLayouts&) = delete;

    RepoLayout read(const ProjectRootPaths& roots);

private:
    struct Kept;
    std::mutex mutex_;
    std::map<std::string, Kept, std::less<>> kept_;  // by canonical root
};

struct WorktreeMatch {
    std::string root;  // the matched root as listed
    std::string rest;  // the path after it
    bool operator==(const WorktreeMatch&) const = default;
};

// Among the roots strictly shorter than `path` that it begins with (exact bytes, ending at a
// component boundary), the longest; of equally long ones the later in the list.
std::optional<WorktreeMatch> match_worktree_root(const std::vector<std::string>& roots, std::string_view path);

// The folder of the work tree that owns `matched` (a listed root, trailing '/' ignored) below the
// lexical project root, or of the project root itself when nothing matched.
std::string worktree_identity_for_root(const ProjectRootPaths& roots, const RepoLayout& layout,
                                       std::optional<std::string_view> matched);

// (work tree folder, path inside it) of a project-relative path.
std::pair<std::string, std::string> split_worktree_path(const std::vector<std::string>& worktree_roots,
                                                        const ProjectRootPaths& roots, const RepoLayout& layout,
                                                        std::string_view path);

}  // namespace kestrune::services::hooks

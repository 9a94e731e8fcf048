#include "services/change_review/nested_worktrees.hpp"

#include "services/monitor/repo_paths.hpp"
#include "services/vcs/git_support.hpp"
#include "services/vcs/linked_worktrees.hpp"

namespace kestrune::services::change_review {

std::vector<std::string> nested_worktree_paths(const std::filesystem::path& root) {
    auto repo = vcs::git::open_exact(root);
    if (!repo) return {};
    std::vector<std::string> nested;
    for (const auto& folder : vcs::linked_worktree_paths(repo->get())) {
        // None for a worktree outside the root: only nested ones are the project's artefacts.
        auto relative = monitor::relative_path_in_root(folder, root, false);
        if (relative) nested.push_back(*relative + "/");
    }
    return nested;
}

}  // namespace kestrune::services::change_review

/*
 * Finds the worktrees nested in a project's folder. The root comes from the repository connection
 * or the registry, and the paths found under it are sorted and freed of repeats.
 */
#include "services/monitor/project_worktrees.hpp"

#include <algorithm>

#include "db/schema/worktree_paths.hpp"

namespace kestrune::services::monitor {

std::vector<std::string> nested_worktrees(const std::filesystem::path& root) {
    std::vector<std::string> worktrees = db::schema::nested_worktree_paths(root.string());
    std::sort(worktrees.begin(), worktrees.end());
    // std::unique drops only neighbouring repeats, so the sort must come first.
    worktrees.erase(std::unique(worktrees.begin(), worktrees.end()), worktrees.end());
    return worktrees;
}

Result<std::vector<std::string>> detect_project_worktrees(db::DbMutex& main, const RegistryHandle& registry,
                                                          const std::string& project_id) {
    auto root = resolve_project_root(main, registry, project_id);
    if (!root) return fail(root.error());
    if (!*root) return std::vector<std::string>{};
    return nested_worktrees(**root);
}

}  // namespace kestrune::services::monitor

// The linked git worktrees that lie inside a project's folder: each is a folder agents work in,
// so its files are agent artefacts of the project, not the developer's changes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrune::services::change_review {

// Relative paths ("wt/feature/"), each ending in "/", in the repository's listing order. Empty
// when `root` is no repository or has no worktree inside it: that is no error for the callers.
std::vector<std::string> nested_worktree_paths(const std::filesystem::path& root);

}  // namespace kestrune::services::change_review

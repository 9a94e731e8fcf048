// Work-tree lookups the write-ledger path migration needs, on top of libgit2.
//
// Neither function fails: a folder that is not a repository gives an empty list (logged at DEBUG as
// "worktree detection skipped"), and a folder outside every known work tree gives the project root.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::db::schema {

// Relative paths ('/' separators, each ending in "/", e.g. ".worktrees/feature/") of the
// repository's valid linked work trees that lie inside `repo_folder` (compared ASCII-case-
// insensitively), in libgit2's listing order.
std::vector<std::string> nested_worktree_paths(std::string_view repo_folder);

// The root of the work tree — of the same repository (same git common directory) as
// `project_root` — that contains `folder`, with true; or `project_root` unchanged with false.
std::pair<std::filesystem::path, bool> worktree_root_for(const std::filesystem::path& project_root,
                                                         const std::filesystem::path& folder);

}  // namespace kestrune::db::schema

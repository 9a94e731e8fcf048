// Repository paths: comparison keys for folders and the mapping of a folder to the git work tree
// (main or linked) it lies in.
//
// One repository can have several work trees sharing one git common dir; agents often work inside
// a linked worktree and report their own folder. These operations map such a folder to its work
// tree and give every folder a key for comparison.
//
// Linux rules: keys are the watchers' `normalized_path_key` (canonical, '/'-separated, without a
// trailing '/', case-sensitive; names kept byte for byte). Only an absolute path is looked up in a
// repository. Nothing here fails: where the file system or the repository cannot answer, each
// operation falls back as stated. Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/monitor/repo_paths.hpp"

namespace kestrune::services::vcs {

using monitor::normalized_path_key;

// How many repositories `find_worktree_with_common_dir` steps through before giving up.
inline constexpr int kMaxWorktreeHops = 8;

// The path with links resolved; none when it cannot be resolved (missing, no access).
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path);

// The key of the git common dir of the repository opened exactly at `path` (work-tree root or git
// dir, no upward search); none when there is none.
std::optional<std::string> repo_common_dir_key(const std::filesystem::path& path);

// The work-tree folder (canonical) of the repository containing `folder` (a file counts as its
// folder) whose common dir has the key `common_dir_key`. Repositories nested inside it that do
// not share the common dir are stepped over outwards, at most `kMaxWorktreeHops` of them.
std::optional<std::filesystem::path> find_worktree_with_common_dir(std::string_view common_dir_key,
                                                                   const std::filesystem::path& folder);

// The work tree of `project_root`'s repository that contains `folder`, or `project_root`
// unchanged when the root is not a repository or the folder lies in none of its work trees.
std::filesystem::path worktree_root_for(const std::filesystem::path& project_root, const std::filesystem::path& folder);

// The key of the work directory of the repository containing `path` (a file counts as its
// folder); the key of `path` itself (not of its folder) when there is none or it is bare.
std::string repo_workdir_key(const std::filesystem::path& path);

// `abs_path` with the components of `rel_path` removed from its end (the work-tree root it was
// measured from), or none when they do not match exactly. Empty pieces of `rel_path` are ignored;
// no pieces at all give `abs_path` unchanged.
std::optional<std::filesystem::path> strip_rel_suffix(const std::filesystem::path& abs_path, std::string_view rel_path);

}  // namespace kestrune::services::vcs

// Repository paths: comparison keys for folders and the work directory of the repository a path
// lies in.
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

// The path with links resolved; none when it cannot be resolved (missing, no access).
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path);

// The key of the work directory of the repository containing `path` (a file counts as its
// folder); the key of `path` itself (not of its folder) when there is none or it is bare.
std::string repo_workdir_key(const std::filesystem::path& path);

// `abs_path` with the components of `rel_path` removed from its end (the work-tree root it was
// measured from), or none when they do not match exactly. Empty pieces of `rel_path` are ignored;
// no pieces at all give `abs_path` unchanged.
std::optional<std::filesystem::path> strip_rel_suffix(const std::filesystem::path& abs_path, std::string_view rel_path);

}  // namespace kestrune::services::vcs

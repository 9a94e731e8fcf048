// Linked worktrees of the active project's repository: which ones are followed, and the pass that
// every git poll runs over them (each worktree's HEAD recorded, the commits made in it since the
// last poll ingested and marked as coming from a linked worktree).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/vcs/commit_id.hpp"
#include "services/vcs/commit_ingest.hpp"
#include "services/vcs/commit_records.hpp"

struct git_repository;

namespace kestrune::services::vcs {

struct UpstreamPatchCache;

// Valid linked worktrees followed per repository; invalid ones do not count.
inline constexpr std::size_t kMaxLinkedWorktrees = 8;

// Linked-worktree folder (canonical form) → the HEAD last recorded for it.
using WorktreeHeads = std::map<std::filesystem::path, CommitId>;

// The folders of the repository's valid linked worktrees in listing order, at most
// `kMaxLinkedWorktrees`. Empty when they cannot be listed.
std::vector<std::filesystem::path> linked_worktree_paths(git_repository* repo);

// One pass over the linked worktrees of the repository at `root`: a worktree seen for the first time
// only has its HEAD recorded; one whose HEAD moved yields the records of its new commits; one whose
// range cannot be ingested is re-seeded at its current HEAD. Entries of worktrees no longer followed
// are removed from `heads`. Only failing to open `root` fails the pass ("git open failed: …").
Result<std::vector<WatchedChange>> poll_linked_worktrees(const std::filesystem::path& root,
                                                         const std::string& project_id, WorktreeHeads& heads,
                                                         const RecordedCommitTest& recorded,
                                                         UpstreamPatchCache* cache);

}  // namespace kestrune::services::vcs

// The core of commit ingestion on an open repository: the range walk, the diff of each commit and
// the records built from it. Used by the two entry points of commit_ingest.hpp and by the
// linked-worktree pass, which runs it on each worktree's own repository handle.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/vcs/commit_ingest.hpp"
#include "services/vcs/git_support.hpp"
#include "services/vcs/patch_id.hpp"

namespace kestrune::services::vcs {

// What a commit is compared with to find upstream copies.
struct UpstreamContext {
    UpstreamPatchCache* cache = nullptr;
    CommitId tip;
};

struct RangeCommits {
    std::vector<CommitId> ids;  // in walk order (newest first)
    bool truncated = false;     // the walk had more than `kMaxRangeCommits`
};

// Records of every commit reachable from `new_id` and not from `old_id` (without one: every commit
// `new_id` reaches), oldest first, for the work tree at `root`. `scratch` is the repository's object database with its in-memory store; it is
// emptied after every two-parent commit.
Result<std::vector<WatchedChange>> ingest_commit_range(git_repository* repo, const std::filesystem::path& root,
                                                       const std::string& project_id, const std::optional<CommitId>& old_id,
                                                       const CommitId& new_id, const RecordedCommitTest& recorded,
                                                       const git::ScratchOdb& scratch,
                                                       std::optional<UpstreamContext> upstream);

// Takes ids from the walk until it ends or a commit beyond `kMaxRangeCommits` shows up.
Result<RangeCommits> collect_range_commits(git_revwalk* walk);

// The first of "refs/remotes/origin/HEAD", "refs/heads/main", "refs/heads/master" that resolves to
// a commit.
std::optional<CommitId> default_branch_tip(git_repository* repo);

// HEAD's target; a conflict "the repository has no commit yet" while HEAD names a branch without
// commits, else "git HEAD failed: …" or "HEAD is not a direct reference".
Result<CommitId> read_head(git_repository* repo);

// `default_branch_tip` paired with the cache, or none without a cache or a tip.
std::optional<UpstreamContext> upstream_context(git_repository* repo, UpstreamPatchCache* cache);

}  // namespace kestrune::services::vcs

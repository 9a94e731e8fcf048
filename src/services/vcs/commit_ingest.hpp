// Commit ingestion: every new commit of a repository range becomes change records, one per changed
// file (a merge by what it changed itself), for the change tracking. This is how commits reach the
// change record when no agent hook reported them.
//
// Two entry points open the repository themselves and run on the caller's (blocking) thread:
// `poll_head_commits` for the git monitor, from the last HEAD it saw to the current one, and
// `collect_commits_since` for the start-up reconciliation and the manual sync. Both return records
// oldest commit first; at most the newest `kMaxRangeCommits` commits of a range are taken.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "services/vcs/commit_id.hpp"
#include "services/vcs/commit_records.hpp"

namespace kestrune::services::vcs {

struct UpstreamPatchCache;

// The newest commits of one range that are ingested.
inline constexpr std::size_t kMaxRangeCommits = 200;
// Commits with more diff entries get no line counts and no CRLF blob ids, and their renames are
// found by identical content alone (exact_renames.hpp).
inline constexpr std::size_t kMaxCountedEntries = 2000;

// Whether a commit's changes were recorded before; such commits are not diffed again. Must not fail:
// a test that cannot tell answers false.
using RecordedCommitTest = std::function<bool(const CommitId&)>;

struct HeadPoll {
    CommitId head;
    std::vector<WatchedChange> changes;
};

// The current HEAD and the records of the commits since `last_head`. Without a last head (first
// poll) or when HEAD has not moved, no records. With a cache, commits copied from the default
// branch's tip are marked upstream.
Result<HeadPoll> poll_head_commits(const std::filesystem::path& root, const std::string& project_id,
                                   std::optional<CommitId> last_head, const RecordedCommitTest& recorded,
                                   UpstreamPatchCache* cache);

// The records of the commits from `since` (40 hexadecimal digits) to HEAD; without `since` only
// HEAD's own commit (also when it is the first commit). A fresh upstream cache is used for the
// call. Invalid when `since` is no commit id or names no commit of the repository; NotFound "git
// open failed: …" when the folder holds no repository.
Result<std::vector<WatchedChange>> collect_commits_since(const std::filesystem::path& root,
                                                         const std::string& project_id,
                                                         std::optional<std::string_view> since,
                                                         const RecordedCommitTest& recorded);

}  // namespace kestrune::services::vcs

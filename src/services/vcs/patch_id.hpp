// Patch identities and the upstream comparison: whether a local commit carries the same changes as
// an upstream commit that is not part of the local history (a cherry-pick, a re-applied patch),
// so that its changes are not credited to the local developer or agent.
//
// A patch identity is the git blob id of a canonical text of the commit's first-parent diff that
// ignores white space and line numbers; it is this program's own, not `git patch-id`'s. Results
// are kept in an `UpstreamPatchCache` that the caller lends to one call at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/app_error.hpp"
#include "services/vcs/commit_id.hpp"
#include "services/vcs/commit_records.hpp"
#include "services/vcs/git_support.hpp"

namespace kestrune::services::vcs {

// A diff with more entries has no identity.
inline constexpr std::size_t kMaxPatchEntries = 2000;
// A canonical text longer than this (4 MiB) has no identity.
inline constexpr std::size_t kMaxPatchTextBytes = 4 * 1024 * 1024;
// Upstream commits compared per merge base, newest first.
inline constexpr std::size_t kMaxUpstreamWalk = 2000;
// The cache starts over at these sizes.
inline constexpr std::size_t kMaxCachedIdentities = 4000;
inline constexpr std::size_t kMaxUpstreamSets = 8;

struct UpstreamPatchCache {
    // Commit → its identity, or none when it has none.
    std::unordered_map<CommitId, std::optional<std::string>, CommitIdHash> identities;
    // Merge base → the identities of the upstream commits from `upstream_tip` down to it.
    std::unordered_map<CommitId, std::unordered_set<std::string>, CommitIdHash> upstream_sets;
    // Commit → its merge base with `upstream_tip` (none: unrelated histories). A commit whose
    // parent is known and not in the tip's history shares the parent's base, so a run of local
    // commits costs one merge-base walk instead of one each.
    std::unordered_map<CommitId, std::optional<CommitId>, CommitIdHash> merge_bases;
    std::optional<CommitId> upstream_tip;
};

// The letter of a diff status in the canonical text: " ADMRC!?TXU" indexed by the status.
char status_letter(DeltaStatus status);

// Builds the canonical text entry by entry; once it grows past `kMaxPatchTextBytes` it is over
// and the commit has no identity.
class PatchTextBuilder {
public:
    // Status letter, the two octal modes (0 for a missing side), the two paths.
    void begin_entry(DeltaStatus status, std::uint32_t old_mode, std::uint32_t new_mode, std::string_view old_path,
                     std::string_view new_path);
    // A binary entry, or one without a textual patch: the two blob ids (all zeros for a missing side).
    void add_blob_ids(std::string_view old_blob, std::string_view new_blob);
    // One hunk line: its origin ('+', '-', '<', '=', '>', 'B', 'F', 'H'; anything else is written as
    // a space) and its content without any space, tab, line feed, vertical tab, form feed or
    // carriage return. False once the text is over the limit.
    bool add_line(char origin, std::string_view content);
    bool over_limit() const { return text_.size() > kMaxPatchTextBytes; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The commit's identity, none when its diff or text is too large.
Result<std::optional<std::string>> commit_patch_id(git_repository* repo, git_commit* commit);
// `commit_patch_id` through the cache's identities (errors are not cached).
Result<std::optional<std::string>> cached_patch_id(UpstreamPatchCache& cache, git_repository* repo, git_commit* commit);
// True when an upstream commit between the merge base of `commit` and `tip` and `tip` has the same
// identity as `commit`. Merges, root commits and commits already in the tip's history are never
// duplicates.
Result<bool> is_upstream_duplicate(git_repository* repo, git_commit* commit, const CommitId& tip,
                                   UpstreamPatchCache& cache);

}  // namespace kestrune::services::vcs

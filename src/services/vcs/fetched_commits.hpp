// Which commits came into this clone over the wire. Such a commit was made elsewhere, whatever
// local command then put it on the branch (a rebase onto it, a merge of it, a fast-forward), so it
// is nobody's work here. Two records say so:
// - a remote-tracking ref's reflog: a fetch (alone or inside a pull) that moved the ref from a
//   commit that did not reach C to one that does brought C in; a push moves the same refs with
//   this clone's own commits and is not a fetch;
// - FETCH_HEAD, which every fetch writes, also one of a path or URL that moves no ref and one in a
//   clone that writes no reflogs, and the remote-tracking refs as they stand (FETCH_HEAD keeps the
//   last fetch alone): the commits their tips reach existed in the other repository.
//   They say nothing of what they reached before, so a commit this clone pushed and fetched back
//   before a poll recorded it is told apart by the push's reflog entry, or, in a clone that keeps
//   no reflog, by its committer being this clone's own identity (every commit git makes here has
//   that committer; another clone of the same identity is then left to the other rules). A push of
//   a path or URL moves no ref: fetched back within one poll, its commits read as fetched.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>

#include "services/vcs/commit_id.hpp"

struct git_repository;

namespace kestrune::services::vcs {

// The newest moves read, across all remote-tracking refs: a commit being recorded came with one
// of the last few fetches, never with one from long ago.
inline constexpr std::size_t kRecentFetchMoves = 16;

struct FetchMove {
    std::optional<CommitId> from;  // none: the fetch made the ref
    CommitId to;
};

// What this clone's records say of its fetches and pushes.
struct FetchRecords {
    std::vector<FetchMove> moves;      // the newest fetch moves of every remote-tracking ref (at most `kRecentFetchMoves`)
    std::vector<CommitId> pushed;      // the commit the newest push moved each remote-tracking ref to
    std::vector<CommitId> fetched_tips;  // the tips FETCH_HEAD names and the remote-tracking refs' own
    bool keeps_reflogs = false;        // HEAD has a reflog: a push from here leaves an entry too
};

FetchRecords recent_fetches(git_repository* repo);

// The commits that the fetches brought in and `old_head` does not reach (the ones a poll from
// `old_head` may record), at most `kMaxRangeCommits` per walk. One walk per ref move and one for
// the fetched tips, so a large range costs no more than its own commits.
std::unordered_set<CommitId, CommitIdHash> fetched_into_clone(git_repository* repo, const FetchRecords& records,
                                                              const std::optional<CommitId>& old_head);

}  // namespace kestrune::services::vcs

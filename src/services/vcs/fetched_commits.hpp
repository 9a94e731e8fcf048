// Which commits came into this clone over the wire: a fetch (alone or inside a pull) that moved a
// remote-tracking ref from a commit that did not reach C to one that does brought C from another
// clone. Such a commit was made elsewhere, whatever local command then put it on the branch (a
// rebase onto it, a merge of it), so it is nobody's work here. A push moves the same refs with this
// clone's own commits and is not a fetch. Read from the remote-tracking refs' reflogs; a clone
// without them finds no fetched commit.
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

// The newest fetch moves of every remote-tracking ref (at most `kRecentFetchMoves`).
std::vector<FetchMove> recent_fetch_moves(git_repository* repo);

// The commits that `moves` brought in and `old_head` does not reach (the ones a poll from
// `old_head` may record), at most `kMaxRangeCommits` per move. One walk per move, so a large range
// costs no more than its own commits.
std::unordered_set<CommitId, CommitIdHash> fetched_into_clone(git_repository* repo, const std::vector<FetchMove>& moves,
                                                              const std::optional<CommitId>& old_head);

}  // namespace kestrune::services::vcs

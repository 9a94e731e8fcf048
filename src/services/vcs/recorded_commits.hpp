// `RecordedCommitSet`: the ids of commits the git monitor has already turned into change records,
// so that a commit reached again (from a linked worktree, after a branch switch) is not recorded
// twice. Bounded: once full it is emptied rather than evicted entry by entry, so ids forgotten that
// way are no longer skipped. Not synchronised; its owner serialises access.
#pragma once

#include <cstddef>
#include <unordered_set>

#include "services/vcs/commit_id.hpp"

namespace kestrune::services::vcs {

inline constexpr std::size_t kRecordedCommitCapacity = 10000;

class RecordedCommitSet {
public:
    explicit RecordedCommitSet(std::size_t capacity = kRecordedCommitCapacity) : capacity_(capacity) {}

    bool contains(const CommitId& id) const { return ids_.contains(id); }
    // Inserting a present id changes nothing; a new id when the set is full empties it first.
    void remember_commit(const CommitId& id);
    std::size_t size() const { return ids_.size(); }

private:
    std::size_t capacity_;
    std::unordered_set<CommitId, CommitIdHash> ids_;
};

}  // namespace kestrune::services::vcs

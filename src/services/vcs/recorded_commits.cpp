/*
 * Checks for a known id before the size, so a repeat cannot empty a full set.
 */
#include "services/vcs/recorded_commits.hpp"

namespace kestrune::services::vcs {

void RecordedCommitSet::remember_commit(const CommitId& id) {
    if (ids_.contains(id)) return;
    if (ids_.size() >= capacity_) ids_.clear();
    ids_.insert(id);
}

}  // namespace kestrune::services::vcs

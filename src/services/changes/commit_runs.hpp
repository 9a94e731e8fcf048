// Runs of commit records. The git monitor delivers a commit as one record per file, back to back
// on the change channel; the consumer takes the records queued behind the first one and stores
// them under one hold of the main lock and one transaction, so a commit of thousands of files costs
// one database commit per run instead of one per file. The channel's order is kept: a run ends at
// the first record that is no commit file (a live change, a rescan request), which is handled
// right after it, and within the run the records are stored one after another as they came.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "services/changes/change_store.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::changes {

// The most records of one run: enough to share one database commit among many rows, few enough
// that the lock is soon free again and a change queued behind the run is not held up.
inline constexpr std::size_t kMaxCommitRun = 256;

// True for the record of a commit's file (it carries the commit's id).
bool is_commit_record(const monitor::WatchedChange& change);

struct CommitRun {
    std::vector<monitor::WatchedChange> commits;  // in channel order
    std::optional<monitor::WatchedChange> next;   // the record that ended the run, handled next
};

// `first` and the commit records queued right behind it, taken without waiting.
CommitRun take_commit_run(monitor::WatchedChange first, monitor::ChangeReceiver& receiver);

// Stores the run under one hold of the main lock (`store_changes`: one transaction, one outcome
// per change); a poisoned lock fails every change of the run.
std::vector<StoreOutcome> store_commit_run(db::DbMutex& db, const std::vector<monitor::WatchedChange>& run,
                                           StampingCache& cache);

}  // namespace kestrune::services::changes

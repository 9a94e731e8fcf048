// Runs of changes. The git monitor delivers a commit as one record per file, back to back on the
// change channel, and a checkout, an unpacked archive or a removed folder gives the file watcher
// thousands of changes at once; the consumer takes the changes queued behind the first one and
// stores them under one hold of the main lock and one transaction, so a burst costs one database
// commit per run instead of one per file. The channel's order is kept: a run ends at a rescan
// request, which is served right after it, and within the run the changes are stored one after
// another as they came.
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

// The most changes of one run: enough to share one database commit among many rows, few enough
// that the lock is soon free again and a change queued behind the run is not held up.
inline constexpr std::size_t kMaxChangeRun = 256;

// True for a change that is stored (every record but a rescan request).
bool is_stored_record(const monitor::WatchedChange& change);

struct ChangeRun {
    std::vector<monitor::WatchedChange> changes;  // in channel order
    std::optional<monitor::WatchedChange> next;   // the rescan request that ended the run, served next
};

// `first` and the changes queued right behind it, taken without waiting.
ChangeRun take_change_run(monitor::WatchedChange first, monitor::ChangeReceiver& receiver);

// Stores the run under one hold of the main lock (`store_changes`: one transaction, one outcome
// per change); a poisoned lock fails every change of the run.
std::vector<StoreOutcome> store_change_run(db::DbMutex& db, const std::vector<monitor::WatchedChange>& run,
                                           StampingCache& cache);

}  // namespace kestrune::services::changes

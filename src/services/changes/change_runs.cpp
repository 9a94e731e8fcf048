/*
 * Gathering a run touches only the channel and storing it only the database, so the lock is not
 * held while changes are collected.
 */
#include "services/changes/change_runs.hpp"

#include "db/lock_guard.hpp"

namespace kestrune::services::changes {

namespace {
constexpr const char* kRunHolder = "classification_service::store_change_run";
}  // namespace

bool is_stored_record(const monitor::WatchedChange& change) { return !change.rescan; }

// `first` goes in unchecked, so the caller must pass a stored record, not a rescan request.
ChangeRun take_change_run(monitor::WatchedChange first, monitor::ChangeReceiver& receiver) {
    ChangeRun run;
    run.changes.push_back(std::move(first));
    // `first` counts towards the cap: with 256, at most 255 more are received, and none is taken
    // off the channel without room for it.
    while (run.changes.size() < kMaxChangeRun) {
        auto queued = receiver.try_receive();
        if (!queued) break;
        if (!is_stored_record(*queued)) {
            // Already off the channel, the request would be lost if it were not handed back here.
            run.next = std::move(queued);
            break;
        }
        run.changes.push_back(std::move(*queued));
    }
    return run;
}

std::vector<StoreOutcome> store_change_run(db::DbMutex& db, const std::vector<monitor::WatchedChange>& run,
                                           StampingCache& cache) {
    auto locked = db::db_lock_guard(db, kRunHolder);
    if (locked.poisoned) {
        const StoreOutcome poisoned = fail(AppError::other("db lock poisoned: poisoned lock: another task failed inside"));
        // One copy of the failure per change keeps the result as long as the run; an empty run
        // gives an empty result.
        return std::vector<StoreOutcome>(run.size(), poisoned);
    }
    return store_changes(*locked.guard, run, cache);
}

}  // namespace kestrune::services::changes

/*
 * Collects commit records waiting on the change channel into a bounded run, then stores the run
 * under one lock hold and one savepoint. Collecting touches no database, so it needs no lock. The
 * caller must handle `next` after storing the run, or that record is lost or overtakes the commits
 * before it.
 */
#include "services/changes/commit_runs.hpp"

#include "db/lock_guard.hpp"
#include "db/savepoint.hpp"

namespace kestrune::services::changes {

namespace {
constexpr const char* kRunHolder = "classification_service::store_commit_run";
}  // namespace

// A rescan request is left out even when it carries a commit id, so it ends a run.
bool is_commit_record(const monitor::WatchedChange& change) { return change.git_commit_hash && !change.rescan; }

CommitRun take_commit_run(monitor::WatchedChange first, monitor::ChangeReceiver& receiver) {
    CommitRun run;
    run.commits.push_back(std::move(first));
    // `first` counts towards the limit, so at most 255 more are taken. At the limit `next` stays
    // empty and the rest remain queued.
    while (run.commits.size() < kMaxCommitRun) {
        auto queued = receiver.try_receive();
        if (!queued) break;
        if (!is_commit_record(*queued)) {
            run.next = std::move(queued);
            break;
        }
        run.commits.push_back(std::move(*queued));
    }
    return run;
}

std::vector<StoreOutcome> store_commit_run(db::DbMutex& db, const std::vector<monitor::WatchedChange>& run,
                                           StampingCache& cache) {
    auto every_change_fails = [&](const AppError& error) {
        return std::vector<StoreOutcome>(run.size(), StoreOutcome(fail(error)));
    };
    auto locked = db::db_lock_guard(db, kRunHolder);
    if (locked.poisoned) {
        return every_change_fails(AppError::other("db lock poisoned: poisoned lock: another task failed inside"));
    }
    auto& connection = *locked.guard;
    // Declared after the lock guard and so destroyed before it, on early returns too, while the
    // lock is still held.
    auto transaction = db::Savepoint::begin(connection, "commit_run");
    if (!transaction) return every_change_fails(transaction.error());
    std::vector<StoreOutcome> outcomes;
    outcomes.reserve(run.size());
    for (const auto& change : run) outcomes.push_back(store_change(connection, change, cache));
    if (auto kept = transaction->release(); !kept) return every_change_fails(kept.error());
    return outcomes;
}

}  // namespace kestrune::services::changes

#include "db/group_commit.hpp"

#include <condition_variable>
#include <exception>
#include <optional>
#include <string>

#include "core/blocking_wait.hpp"
#include "core/poison_mutex.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/log_sync.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::group_commit";
constexpr std::string_view kWorkSavepoint = "group_commit_work";

}  // namespace

struct GroupCommit::Pending {
    explicit Pending(const Work* queued) : work(queued) {}
    const Work* work;
    Result<void> result{};
    std::exception_ptr thrown{};
    bool taken = false;    // in a batch being written or synced
    bool settled = false;  // its outcome is final
    std::condition_variable wake;
};

struct GroupCommit::Batch {
    std::deque<Pending*> works;
    // The log file the batch committed to without syncing it; empty when its commits synced
    // themselves (or nothing was committed).
    std::string unsynced_log;
};

GroupCommit::GroupCommit(std::shared_ptr<DbMutex> db, const char* holder) : db_(std::move(db)), holder_(holder) {}

Result<void> GroupCommit::run(const Work& work) {
    if (!db_) return fail(AppError::unavailable("the main database is not open"));
    Pending mine(&work);
    // Whether it writes the batch or waits for another caller's, the caller waits for the log's sync.
    const core::BlockingWait waiting;
    std::unique_lock lock(mutex_);
    queued_.push_back(&mine);
    while (!mine.settled) {
        if (collecting_ || mine.taken) {
            mine.wake.wait(lock);
            continue;
        }
        collecting_ = true;
        lock.unlock();
        Batch batch = write_batch();
        sync_batch(batch);
        lock.lock();
        for (Pending* pending : batch.works) {
            pending->settled = true;
            pending->wake.notify_one();
        }
    }
    lock.unlock();
    if (mine.thrown) std::rethrow_exception(mine.thrown);
    return std::move(mine.result);
}

GroupCommit::Batch GroupCommit::write_batch() {
    auto held = db_lock_guard(*db_, holder_);
    // Taken only once the lock is ours: every work that queued while we waited for it joins.
    Batch batch;
    {
        std::lock_guard lock(mutex_);
        while (!queued_.empty() && batch.works.size() < kMaxBatchWorks) {
            queued_.front()->taken = true;
            batch.works.push_back(queued_.front());
            queued_.pop_front();
        }
        // The first caller still queued writes the next batch: it waits for the lock while this
        // batch is written and takes it the moment this one lets go, so no wake-up lies between
        // two batches. Only that caller is woken; the rest sleep until their own batch settles.
        collecting_ = false;
        if (!queued_.empty()) queued_.front()->wake.notify_one();
    }
    if (held.poisoned) {
        for (Pending* pending : batch.works) {
            pending->result = fail(AppError::other(std::string(core::kPoisonedLockText)));
        }
    } else {
        commit_works(*held.guard, batch);
    }
    return batch;
}

namespace {

// One work in its savepoint. False when the transaction can no longer be trusted: SQLite rolled
// it back by itself, or the savepoint could not be ended, so what the work left is unknown.
bool run_in_savepoint(Connection& connection, const GroupCommit::Work& work, Result<void>& result,
                      std::exception_ptr& thrown) {
    auto savepoint = Savepoint::begin(connection, kWorkSavepoint);
    if (!savepoint) {
        result = fail(savepoint.error());
        return connection.in_transaction();
    }
    try {
        result = work(connection);
    } catch (...) {
        thrown = std::current_exception();
        result = fail(AppError::internal("a batched write threw"));
    }
    if (!connection.in_transaction()) return false;
    auto ended = result ? savepoint->release() : savepoint->rollback();
    if (!ended) {
        if (result) result = fail(ended.error());
        return false;
    }
    return true;
}

}  // namespace

void GroupCommit::commit_works(Connection& connection, Batch& batch) {
    const std::deque<Pending*>& works = batch.works;
    // Works of a lost transaction that had succeeded take its error; those that failed keep their own.
    const auto fail_unsettled = [&works](std::size_t from, std::size_t to, const AppError& error) {
        for (std::size_t i = from; i < to; ++i) {
            if (works[i]->result) works[i]->result = fail(error);
        }
    };
    // Left unsynced: the writer syncs the log once the lock is let go (sync_batch).
    std::optional<UnsyncedCommits> deferred = UnsyncedCommits::begin(connection);
    bool committed_any = false;
    std::size_t next = 0;
    while (next < works.size()) {
        if (auto begun = connection.execute_batch("BEGIN IMMEDIATE;"); !begun) {
            for (std::size_t i = next; i < works.size(); ++i) works[i]->result = fail(begun.error());
            break;
        }
        const std::size_t first = next;
        bool trusted = true;
        for (; next < works.size() && trusted; ++next) {
            trusted = run_in_savepoint(connection, *works[next]->work, works[next]->result, works[next]->thrown);
        }
        if (!trusted) {
            if (connection.in_transaction()) {
                if (auto undone = connection.execute_batch("ROLLBACK;"); !undone) {
                    logging::warn(kTarget, "batched writes: rollback failed", {{"error", undone.error().to_string()}});
                }
            }
            logging::warn(kTarget, "batched writes: a transaction was abandoned; its writes are not stored",
                          {{"holder", holder_}, {"writes", next - first}});
            fail_unsettled(first, next,
                           AppError::other("the batch's transaction was abandoned; the write was not stored"));
            continue;
        }
        if (auto committed = connection.execute_batch("COMMIT;"); !committed) {
            if (connection.in_transaction()) {
                if (auto undone = connection.execute_batch("ROLLBACK;"); !undone) {
                    logging::warn(kTarget, "batched writes: rollback after a failed commit failed",
                                  {{"error", undone.error().to_string()}});
                }
            }
            fail_unsettled(first, next, committed.error());
            continue;
        }
        committed_any = true;
    }
    if (!deferred) return;
    if (committed_any) batch.unsynced_log = deferred->log_file();
    deferred.reset();
}

void GroupCommit::sync_batch(Batch& batch) {
    if (batch.unsynced_log.empty()) return;
    auto synced = sync_log_file(batch.unsynced_log);
    if (synced) return;
    logging::warn(kTarget, "batched writes: the log could not be synced; the batch's callers are told so",
                  {{"error", synced.error().to_string()}});
    for (Pending* pending : batch.works) {
        if (pending->result) pending->result = fail(synced.error());
    }
}

}  // namespace kestrune::db

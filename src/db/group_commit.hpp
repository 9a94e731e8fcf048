// Group commit on the shared main connection: many small writes from many threads reach the disk
// in one transaction and one sync, and each caller still hears back only once its write is there.
//
// `run` queues the caller's work and blocks. Whichever caller finds no writer on its way to the
// lock becomes the next batch's writer: it takes the labelled lock once, takes every work queued
// by then (up to `kMaxBatchWorks`), runs each inside a savepoint of its own within one
// BEGIN IMMEDIATE … COMMIT, and releases the lock. Once a writer has taken its works, the first
// caller still queued becomes the next writer and waits for the lock meanwhile. So a lone call
// waits for nothing but its own commit, and under load the sync is shared by all the calls that
// arrived while the previous one was on its way to the disk.
//
// The sync to disk is taken after the lock is let go: on a connection in WAL mode whose setting
// syncs every commit (FULL or EXTRA), the batch commits without its sync (NORMAL for that
// transaction alone, the setting put back right after), and the writer then syncs the log file
// itself before it wakes the batch's callers. The next batch meanwhile runs its works and writes
// its pages under the lock, and no one waiting for the lock waits for this batch's sync. The rows
// of a commit not yet synced are already in the log, so a killed process keeps them; a power loss
// can take them, but only before any of their callers was answered, and never a commit that came
// before a synced one (a sync covers the whole log file).
//
// What a caller may rely on:
//   - success means its rows are committed (on disk as far as the connection's synchronous
//     setting makes any commit so); when the batch's own sync fails, every caller of the batch
//     gets that error (its rows are committed, but a power loss may take them);
//   - its work's own error undoes its savepoint alone; the others of the batch are kept;
//   - a failed commit, a poisoned lock, or a transaction SQLite abandoned by itself (an I/O or
//     memory error) fails every work of that transaction with that error, and none of their rows
//     is stored; works after an abandoned one get a transaction of their own;
//   - an exception thrown by its work undoes its savepoint and is rethrown on the caller's thread
//     once the batch is committed.
// Works run on the writer's thread, one after another, while the lock is held: they touch only
// rows (no files, no waits), and never ask for the lock themselves. `run` must not be called
// while holding the lock. Any number of threads may call at once.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/app_error.hpp"

namespace kestrune::db {

class Connection;
class DbMutex;

// Bounds one batch's hold of the lock, so that the others waiting for it get a turn.
inline constexpr std::size_t kMaxBatchWorks = 64;

class GroupCommit {
public:
    using Work = std::function<Result<void>(Connection&)>;

    // `holder` labels each batch's hold of the lock; static text.
    GroupCommit(std::shared_ptr<DbMutex> db, const char* holder);
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // Runs `work` in the next batch and returns once that batch is committed (see above).
    Result<void> run(const Work& work);

    // The calls waiting for a batch to take their work: those queued behind the batch being
    // written, and, while it waits for the lock, its writer's own and those that will join it.
    std::size_t queued() const {
        std::lock_guard lock(mutex_);
        return queued_.size();
    }

private:
    struct Pending;
    struct Batch;
    Batch write_batch();
    void commit_works(Connection& connection, Batch& batch);
    static void sync_batch(Batch& batch);

    std::shared_ptr<DbMutex> db_;
    const char* holder_;
    mutable std::mutex mutex_;
    std::deque<Pending*> queued_;
    bool collecting_ = false;  // a writer waits for the lock or holds it and has not taken its works yet
};

}  // namespace kestrune::db

#include "db/group_commit.hpp"

#include <exception>

#include "core/poison_mutex.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::group_commit";
constexpr std::string_view kWorkSavepoint = "group_commit_work";

}  // namespace

struct GroupCommit::Pending {
    const Work* work;
    Result<void> result{};
    std::exception_ptr thrown{};
    bool settled = false;
};

GroupCommit::GroupCommit(std::shared_ptr<DbMutex> db, const char* holder) : db_(std::move(db)), holder_(holder) {}

Result<void> GroupCommit::run(const Work& work) {
    if (!db_) return fail(AppError::unavailable("the main database is not open"));
    Pending mine{&work};
    std::unique_lock lock(mutex_);
    queued_.push_back(&mine);
    while (!mine.settled) {
        if (writing_) {
            settled_.wait(lock);
            continue;
        }
        writing_ = true;
        lock.unlock();
        write_batch();
        lock.lock();
        writing_ = false;
        settled_.notify_all();
    }
    lock.unlock();
    if (mine.thrown) std::rethrow_exception(mine.thrown);
    return std::move(mine.result);
}

void GroupCommit::write_batch() {
    auto held = db_lock_guard(*db_, holder_);
    // Taken only once the lock is ours: every work that queued while we waited for it joins.
    std::deque<Pending*> batch;
    {
        std::lock_guard lock(mutex_);
        while (!queued_.empty() && batch.size() < kMaxBatchWorks) {
            batch.push_back(queued_.front());
            queued_.pop_front();
        }
    }
    if (held.poisoned) {
        for (Pending* pending : batch) pending->result = fail(AppError::other(std::string(core::kPoisonedLockText)));
    } else {
        commit_works(*held.guard, batch);
    }
    std::lock_guard lock(mutex_);
    for (Pending* pending : batch) pending->settled = true;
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

void GroupCommit::commit_works(Connection& connection, const std::deque<Pending*>& batch) {
    // Works of a lost transaction that had succeeded take its error; those that failed keep their own.
    const auto fail_unsettled = [&batch](std::size_t from, std::size_t to, const AppError& error) {
        for (std::size_t i = from; i < to; ++i) {
            if (batch[i]->result) batch[i]->result = fail(error);
        }
    };
    std::size_t next = 0;
    while (next < batch.size()) {
        if (auto begun = connection.execute_batch("BEGIN IMMEDIATE;"); !begun) {
            for (std::size_t i = next; i < batch.size(); ++i) batch[i]->result = fail(begun.error());
            return;
        }
        const std::size_t first = next;
        bool trusted = true;
        for (; next < batch.size() && trusted; ++next) {
            trusted = run_in_savepoint(connection, *batch[next]->work, batch[next]->result, batch[next]->thrown);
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
        }
    }
}

}  // namespace kestrune::db

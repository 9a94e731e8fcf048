// The labelled lock of the shared main database connection.
//
// Nobody takes the main connection's mutex directly: `db_lock_guard` takes it for a named holder
// ("module::function", or a background job's own name) and the caller's source location, and the
// returned `DbLockGuard` gives the connection until it goes out of scope. A wait or a hold strictly
// longer than `db_lock_warn_threshold()` is logged at WARN (target
// "kestrune_lib::db::lock_guard": "db lock wait too long" / "db lock held too long", fields
// `holder`, `at`, `waited_ms` / `held_ms`). A wait is measured only when the first try fails.
//
// A holder whose thread unwinds with an exception poisons the lock for the rest of the process;
// later callers still get the lock, with `poisoned` set, and decide what that means for them.
// The lock is not re-entrant: a thread holding a guard must not ask again. The uncontended path
// costs one compare-and-swap and one clock read and never allocates; labels must be static text.
//
// A holder that lets go while others wait hands the lock over: until one of the waiters has it,
// nobody who asks afresh takes it. A long pass that takes the lock again right after each batch
// thus lets a waiting request in between its batches instead of shutting it out for the whole pass.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string_view>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"
#include "db/bulk_write_gate.hpp"
#include "db/connection.hpp"

namespace kestrune::db {

inline constexpr std::chrono::milliseconds kDefaultDbLockWarnThreshold{2000};

// The process-wide threshold, read once from KESTRUNE_DB_LOCK_WARN_MS on first use.
std::chrono::milliseconds db_lock_warn_threshold();
// The threshold a value of KESTRUNE_DB_LOCK_WARN_MS gives (none = unset): surrounding white space
// ignored, an optional leading '+', a whole number of milliseconds that fits 64 bits and is not 0;
// anything else gives 2000 ms.
std::chrono::milliseconds parse_db_lock_warn_ms(std::optional<std::string_view> value);
// Whole milliseconds of a non-negative duration (negative counts as 0), saturating.
std::uint64_t whole_millis(std::chrono::nanoseconds duration);

class DbMutex;
struct LockResult;

// Blocks until the lock is held. `holder` must be static text.
LockResult db_lock_guard(DbMutex& mutex, const char* holder,
                         std::source_location at = std::source_location::current());

class DbMutex {
public:
    explicit DbMutex(Connection connection);
    // Tests: a fixed threshold instead of the environment's.
    DbMutex(Connection connection, std::chrono::milliseconds warn_threshold);
    DbMutex(const DbMutex&) = delete;
    DbMutex& operator=(const DbMutex&) = delete;

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    // Threads asleep waiting for the lock at this moment (the ones a release hands it to).
    int waiting() const { return waiters_.load(std::memory_order_acquire); }
    // Where bulk writers let the WAL checkpointer catch up with them (db/bulk_write_gate.hpp).
    BulkWriteGate& bulk_writers() { return bulk_writers_; }

private:
    friend class DbLockGuard;
    friend LockResult db_lock_guard(DbMutex&, const char*, std::source_location);
    std::chrono::milliseconds threshold() const;

    // Takes `mutex_` as a waiter, and ends a hand-over once it has it.
    void lock_as_waiter();
    void unlock();

    std::mutex mutex_;
    // Threads blocked in `mutex_.lock()`, and whether a holder left the lock to one of them.
    std::atomic<int> waiters_{0};
    std::atomic<bool> handing_over_{false};
    std::atomic<bool> poisoned_{false};
    std::optional<std::chrono::milliseconds> threshold_override_;
    BulkWriteGate bulk_writers_;
    Connection connection_;
};

class DbLockGuard {
public:
    DbLockGuard(DbLockGuard&& other) noexcept;
    DbLockGuard& operator=(DbLockGuard&&) = delete;
    DbLockGuard(const DbLockGuard&) = delete;
    ~DbLockGuard();

    Connection& operator*() const { return owner_->connection_; }
    Connection* operator->() const { return &owner_->connection_; }

    const char* holder() const { return holder_; }
    const std::source_location& at() const { return at_; }

private:
    friend LockResult db_lock_guard(DbMutex&, const char*, std::source_location);
    DbLockGuard(DbMutex* owner, const char* holder, std::source_location at, std::chrono::milliseconds warn_after);

    DbMutex* owner_;
    const char* holder_;
    std::source_location at_;
    std::chrono::steady_clock::time_point acquired_at_;
    std::chrono::milliseconds warn_after_;
    int exceptions_at_lock_;
};

// The outcome of taking the lock: the guard is held whether or not the lock is poisoned.
struct LockResult {
    DbLockGuard guard;
    bool poisoned;
};

// The common caller pattern: a poisoned lock is released at once and becomes
// AppError Other core::kPoisonedLockText ("poisoned lock: another task failed inside").
Result<DbLockGuard> lock_db(DbMutex& mutex, const char* holder,
                            std::source_location at = std::source_location::current());

// The same through a service's handle on the main database, which is null while the database is
// not open: Unavailable "the main database is not open".
Result<DbLockGuard> lock_db(const std::shared_ptr<DbMutex>& mutex, const char* holder,
                            std::source_location at = std::source_location::current());

}  // namespace kestrune::db

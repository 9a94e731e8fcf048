/*
 * Serialises use of one SQLite connection behind a mutex and logs slow waits and holds. A caller
 * first tries the mutex without blocking; failing that, it sits out any hand-over, then takes the
 * mutex if it is free or blocks as a counted waiter. The guard it receives carries the release:
 * its destructor measures the hold, poisons the lock if an exception is unwinding, and unlocks.
 * Releasing threads and waiters cooperate through two atomics, the waiter count and the hand-over
 * flag.
 */
#include "db/lock_guard.hpp"

#include <cstdlib>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "core/blocking_wait.hpp"
#include "logging/log.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::lock_guard";
constexpr std::string_view kWarnVariable = "KESTRUNE_DB_LOCK_WARN_MS";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string location_text(const std::source_location& at) {
    return fmt::format("{}:{}:{}", at.file_name(), at.line(), at.column());
}

// The comparison uses nanoseconds but the record whole milliseconds, so a hold of 2000.9 ms
// against a threshold of 2000 is logged as 2000.
void warn_if_slow(std::string_view message, std::string_view field, std::chrono::nanoseconds elapsed,
                  std::chrono::milliseconds threshold, const char* holder, const std::source_location& at) {
    if (elapsed <= threshold) return;
    logging::warn(kTarget, message, {{"holder", holder}, {"at", location_text(at)}, {field, whole_millis(elapsed)}});
}

}  // namespace

std::chrono::milliseconds parse_db_lock_warn_ms(std::optional<std::string_view> value) {
    if (!value) return kDefaultDbLockWarnThreshold;
    std::string_view text = *value;
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // One sign only: in "++5" the second '+' reaches the digit loop and gives the default.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return kDefaultDbLockWarnThreshold;
    std::uint64_t ms = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return kDefaultDbLockWarnThreshold;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `ms` cannot wrap. With 1844674407370955161 read so far, a
        // next digit 5 gives exactly the 64-bit maximum and passes; a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (ms > (kMax - digit) / 10) return kDefaultDbLockWarnThreshold;
        ms = ms * 10 + digit;
    }
    if (ms == 0) return kDefaultDbLockWarnThreshold;
    // A threshold beyond what the duration type holds can never be exceeded anyway.
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms > kLargest ? kLargest : ms));
}

std::chrono::milliseconds db_lock_warn_threshold() {
    static const std::chrono::milliseconds threshold = [] {
        // `data()` is null-terminated here because the view covers a whole string literal.
        const char* raw = std::getenv(kWarnVariable.data());
        return parse_db_lock_warn_ms(raw ? std::optional<std::string_view>(raw) : std::nullopt);
    }();
    return threshold;
}

std::uint64_t whole_millis(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// ---- DbMutex ----

DbMutex::DbMutex(Connection connection) : connection_(std::move(connection)) {}

DbMutex::DbMutex(Connection connection, std::chrono::milliseconds warn_threshold)
    : threshold_override_(warn_threshold), connection_(std::move(connection)) {}

// The count goes up before blocking, so the holder's `unlock` can see this thread. The flag is
// cleared only once the mutex is held, and the notify wakes callers parked on the flag in
// `db_lock_guard`.
void DbMutex::lock_as_waiter() {
    waiters_.fetch_add(1, std::memory_order_acq_rel);
    mutex_.lock();
    waiters_.fetch_sub(1, std::memory_order_acq_rel);
    if (handing_over_.exchange(false, std::memory_order_acq_rel)) handing_over_.notify_all();
}

// A thread counted while this one still holds the mutex has yet to acquire it, so a flag set here
// is sure to be cleared later by `lock_as_waiter`.
void DbMutex::unlock() {
    // Marked before the release, so that no one asking afresh slips in ahead of the waiters.
    if (waiters_.load(std::memory_order_acquire) > 0) handing_over_.store(true, std::memory_order_release);
    mutex_.unlock();
}

std::chrono::milliseconds DbMutex::threshold() const {
    return threshold_override_ ? *threshold_override_ : db_lock_warn_threshold();
}

// ---- DbLockGuard ----

DbLockGuard::DbLockGuard(DbMutex* owner, const char* holder, std::source_location at,
                         std::chrono::milliseconds warn_after)
    : owner_(owner),
      holder_(holder),
      at_(at),
      acquired_at_(),
      warn_after_(warn_after),
      exceptions_at_lock_(std::uncaught_exceptions()) {}

// Emptying the source's owner makes its destructor return at once, so the mutex is unlocked
// exactly once however often the guard moves.
DbLockGuard::DbLockGuard(DbLockGuard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      holder_(other.holder_),
      at_(other.at_),
      acquired_at_(other.acquired_at_),
      warn_after_(other.warn_after_),
      exceptions_at_lock_(other.exceptions_at_lock_) {}

DbLockGuard::~DbLockGuard() {
    if (!owner_) return;
    auto held = std::chrono::steady_clock::now() - acquired_at_;
    // Logged while the mutex is still held, so the record precedes the next holder's work.
    warn_if_slow("db lock held too long", "held_ms", held, warn_after_, holder_, at_);
    // Compares counts instead of testing for any exception: a guard taken by clean-up code during
    // an unwind starts at 1 and poisons only if it ends at 2. Stored before the unlock, so the
    // next holder sees it.
    if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_.store(true, std::memory_order_release);
    owner_->unlock();
}

// ---- taking the lock ----

LockResult db_lock_guard(DbMutex& mutex, const char* holder, std::source_location at) {
    const auto threshold = mutex.threshold();
    if (!mutex.handing_over_.load(std::memory_order_acquire) && mutex.mutex_.try_lock()) {
        DbLockGuard guard(&mutex, holder, at, threshold);
        bool poisoned = mutex.is_poisoned();
        guard.acquired_at_ = std::chrono::steady_clock::now();
        return LockResult{std::move(guard), poisoned};
    }
    const auto asked_at = std::chrono::steady_clock::now();
    const core::BlockingWait waiting;
    // A hand-over in progress is left to the waiters it is for; then this caller waits its turn.
    mutex.handing_over_.wait(true, std::memory_order_acquire);
    // The mutex may be free again after the hand-over; taking it directly avoids counting as a
    // waiter.
    if (!mutex.mutex_.try_lock()) mutex.lock_as_waiter();
    DbLockGuard guard(&mutex, holder, at, threshold);
    bool poisoned = mutex.is_poisoned();
    // The hold is timed from here, so time spent waiting is not charged to it as well.
    guard.acquired_at_ = std::chrono::steady_clock::now();
    warn_if_slow("db lock wait too long", "waited_ms", guard.acquired_at_ - asked_at, threshold, holder, at);
    return LockResult{std::move(guard), poisoned};
}

// The error result carries no guard, so a poisoned lock is released by moving the guard into an
// inner scope that ends before the return.
Result<DbLockGuard> lock_db(DbMutex& mutex, const char* holder, std::source_location at) {
    auto taken = db_lock_guard(mutex, holder, at);
    if (!taken.poisoned) return std::move(taken.guard);
    AppError error = AppError::other(std::string(core::kPoisonedLockText));
    { DbLockGuard release = std::move(taken.guard); }
    return fail(std::move(error));
}

// `at` is passed on explicitly; left to its default, the log would name this function instead of
// its caller.
Result<DbLockGuard> lock_db(const std::shared_ptr<DbMutex>& mutex, const char* holder, std::source_location at) {
    if (!mutex) return fail(AppError::unavailable("the main database is not open"));
    return lock_db(*mutex, holder, at);
}

}  // namespace kestrune::db

/*
 * Exercises the mutex that hands out the database connection: how its warning threshold is read,
 * what it logs, whom it keeps out and what happens after a holder fails. Most tests build a mutex
 * over an in-memory connection with a chosen threshold, take it through a labelled guard and
 * release it by ending the guard's scope. Tests about warnings open a log capture before taking
 * the lock and search it after the release, as the hold is measured only then. An exception that
 * leaves a holder's scope poisons the mutex: db_lock_guard then still gives the lock with a flag,
 * while lock_db gives an error.
 */
#include "db/lock_guard.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace kestrune::db {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<DbMutex> memory_mutex(std::chrono::milliseconds threshold) {
    auto conn = Connection::open_memory();
    if (!conn) std::abort();
    return std::make_unique<DbMutex>(std::move(*conn), threshold);
}

// A field that is absent or holds another type reads as an empty string, so a comparison with a
// real label fails instead of throwing.
std::string field_text(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    if (!value || !std::holds_alternative<std::string>(*value)) return {};
    return std::get<std::string>(*value);
}

// Absent or differently typed fields read as 0, which fails the lower bounds the tests put on
// waited and held times.
std::uint64_t field_u64(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    if (!value || !std::holds_alternative<std::uint64_t>(*value)) return 0;
    return std::get<std::uint64_t>(*value);
}

// Where `db_lock_guard` was called, in the form the warnings write it.
std::string location(const std::source_location& at) {
    return std::string(at.file_name()) + ":" + std::to_string(at.line()) + ":" + std::to_string(at.column());
}

TEST(DbLockWarnThreshold, ParsesTheVariable) {
    struct Case {
        std::optional<std::string_view> value;
        std::int64_t ms;
    };
    // Anything that is not a positive whole number falls back to 2000, including
    // 18446744073709551616, one more than 64 unsigned bits can hold. Surrounding blanks, one
    // leading plus and leading zeros are accepted, so "0001" is 1 ms.
    const Case cases[] = {
        {std::nullopt, 2000}, {"", 2000},      {"0", 2000},    {"abc", 2000},     {"-5", 2000},
        {"1.5", 2000},        {"+", 2000},     {"-", 2000},    {"  ", 2000},      {"18446744073709551616", 2000},
        {"++5", 2000},        {"5 0", 2000},   {"750", 750},   {" 500 ", 500},    {"\t750\n", 750},
        {"+300", 300},        {"0001", 1},     {"2000", 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string(*c.value) : "<unset>");
        EXPECT_EQ(parse_db_lock_warn_ms(c.value).count(), c.ms);
    }
    // The largest value does not wrap into a small or negative threshold.
    EXPECT_GT(parse_db_lock_warn_ms("18446744073709551615").count(), 0);
}

TEST(DbLockWarnThreshold, IsReadOnceForTheProcess) {
    // The first call fixes the value for the process. The variable is then set to a number that
    // differs from it, 4321 if it was already 1234, so a second reading could not agree by chance.
    auto first = db_lock_warn_threshold();
    ::setenv("KESTRUNE_DB_LOCK_WARN_MS", first == 1234ms ? "4321" : "1234", 1);
    EXPECT_EQ(db_lock_warn_threshold(), first);
    ::unsetenv("KESTRUNE_DB_LOCK_WARN_MS");
}

TEST(DbLockWarnThreshold, WholeMillisecondsFloorAndClampNegative) {
    EXPECT_EQ(whole_millis(2000ms), 2000u);
    // 2000.999 ms floors to 2000, so a reported time is never rounded up past the threshold. A
    // negative duration becomes 0; converted directly to unsigned it would be a huge number.
    EXPECT_EQ(whole_millis(2000ms + 999us), 2000u);
    EXPECT_EQ(whole_millis(2001ms), 2001u);
    EXPECT_EQ(whole_millis(-5ms), 0u);
}

TEST(DbLock, UncontendedTakeLogsNothingAndGivesTheConnection) {
    auto mutex = memory_mutex(10s);
    logging::Capture capture;
    {
        auto [guard, poisoned] = db_lock_guard(*mutex, "test::uncontended");
        EXPECT_FALSE(poisoned);
        EXPECT_TRUE(guard->execute_batch("CREATE TABLE t(a)"));
        EXPECT_STREQ(guard.holder(), "test::uncontended");
    }
    EXPECT_TRUE(capture.find("db lock wait too long").empty());
}

TEST(DbLock, WaitBeyondThresholdIsLoggedWithTheWaitersLabelAndLocation) {
    auto mutex = memory_mutex(50ms);
    logging::Capture capture;
    // The waiter must not ask before the other thread owns the lock, or it would take it at once
    // and no wait would be logged. The flag is set only after the take.
    std::atomic<bool> held{false};
    std::thread holder([&] {
        auto taken = db_lock_guard(*mutex, "test::slow_holder");
        held = true;
        std::this_thread::sleep_for(300ms);  // held past the waiter's 50 ms threshold
    });
    while (!held) std::this_thread::yield();
    const auto here = std::source_location::current();
    { auto taken = db_lock_guard(*mutex, "test::waiter", here); }
    // The hold record is written on the holder's thread as its guard goes. Joining first makes
    // sure it is there before the capture is read.
    holder.join();

    auto waits = capture.find("db lock wait too long");
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].level, logging::Level::Warn);
    EXPECT_EQ(waits[0].target, "kestrune_lib::db::lock_guard");
    // In a wait record, "holder" carries the label of the caller that waited, not of the thread
    // that kept it waiting.
    EXPECT_EQ(field_text(waits[0], "holder"), "test::waiter");
    EXPECT_EQ(field_text(waits[0], "at"), location(here));
    // The wait is close to the 300 ms hold; 100 leaves room for a waiter that was scheduled late.
    EXPECT_GE(field_u64(waits[0], "waited_ms"), 100u);

    auto holds = capture.find("db lock held too long");
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(field_text(holds[0], "holder"), "test::slow_holder");
    EXPECT_GE(field_u64(holds[0], "held_ms"), 250u);
}

TEST(DbLock, HoldWarningNamesTheCallSiteNotTheRelease) {
    auto mutex = memory_mutex(20ms);
    logging::Capture capture;
    const auto here = std::source_location::current();
    std::optional<DbLockGuard> kept;
    {
        auto taken = db_lock_guard(*mutex, "test::hold", here);
        // The guard moves out and the emptied one dies at the end of this block. That must neither
        // release the lock nor log, which the single record found below confirms.
        kept.emplace(std::move(taken.guard));
    }
    std::this_thread::sleep_for(60ms);  // held past the 20 ms threshold
    kept.reset();
    auto holds = capture.find("db lock held too long");
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(field_text(holds[0], "at"), location(here));
    EXPECT_GE(field_u64(holds[0], "held_ms"), 60u);
}

TEST(DbLock, ShortWaitsAndHoldsUnderTheThresholdAreQuiet) {
    auto mutex = memory_mutex(10s);
    logging::Capture capture;
    std::atomic<bool> held{false};
    std::thread holder([&] {
        auto taken = db_lock_guard(*mutex, "test::brief");
        held = true;
        std::this_thread::sleep_for(30ms);  // a brief hold, far under the threshold
    });
    while (!held) std::this_thread::yield();
    { auto taken = db_lock_guard(*mutex, "test::waiter"); }
    holder.join();
    EXPECT_TRUE(capture.find("db lock wait too long").empty());
    EXPECT_TRUE(capture.find("db lock held too long").empty());
}

TEST(DbLock, ExcludesOtherHolders) {
    auto mutex = memory_mutex(10s);
    ASSERT_TRUE(db_lock_guard(*mutex, "test::setup").guard->execute_batch("CREATE TABLE c(n); INSERT INTO c VALUES (0);"));
    int plain_counter = 0;  // deliberately unsynchronised: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                auto taken = db_lock_guard(*mutex, "test::count");
                // With 8 threads adding 500 each, one overlap could lose an increment and leave
                // the sum below 4000.
                ++plain_counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(plain_counter, 8 * 500);
}

// A pass that takes the lock again right after every batch lets a waiting caller in between two
// of its batches, each time the caller asks.
TEST(DbLock, AWaiterGetsTheLockBetweenTheBatchesOfAPassThatTakesItAgainAtOnce) {
    auto mutex = memory_mutex(10s);
    std::atomic<bool> stop{false};
    std::atomic<int> batches{0};
    std::thread pass([&] {
        while (!stop) {
            auto taken = db_lock_guard(*mutex, "test::pass_batch");
            std::this_thread::sleep_for(2ms);  // the batch's work
            ++batches;
        }
    });
    for (int ask = 0; ask < 20; ++ask) {
        // Two further batches must finish before each ask, so the pass is known to be retaking the
        // lock again and again rather than just starting.
        const int before = batches.load();
        while (batches.load() < before + 2) std::this_thread::yield();  // the pass is under way
        const int asked_at = batches.load();
        { auto taken = db_lock_guard(*mutex, "test::request"); }
        // The count may rise by the batch already running and by one more that slips in before the
        // waiter is queued. A lock that let the pass retake it freely would show many more.
        EXPECT_LE(batches.load() - asked_at, 2) << "ask " << ask << " waited for many batches";
    }
    stop = true;
    pass.join();
}

TEST(DbLockPoison, FailingHolderPoisonsAndLaterCallersStillGetTheLock) {
    auto mutex = memory_mutex(10s);
    try {
        // The exception leaves the scope while the guard is alive, so the guard is destroyed
        // during unwinding, and that marks the mutex.
        auto taken = db_lock_guard(*mutex, "test::failing");
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(mutex->is_poisoned());

    {
        auto [guard, poisoned] = db_lock_guard(*mutex, "test::after");
        EXPECT_TRUE(poisoned);
        EXPECT_TRUE(guard->execute_batch("SELECT 1"));
    }
    // Released: another thread can take it, still poisoned.
    bool again_poisoned = false;
    // The temporary guard lives until the end of the statement, long enough to read the flag. The
    // join comes before the plain bool is read on this thread.
    std::thread other([&] { again_poisoned = db_lock_guard(*mutex, "test::other").poisoned; });
    other.join();
    EXPECT_TRUE(again_poisoned);
}

TEST(DbLockPoison, LockDbTurnsPoisonIntoAnErrorAndReleases) {
    auto mutex = memory_mutex(10s);
    ASSERT_TRUE(lock_db(*mutex, "test::fine"));
    try {
        auto guard = lock_db(*mutex, "test::failing");
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    // The refused result stays in scope while the lock is asked for again below, so a guard kept
    // alive inside it would block this same thread.
    auto first = lock_db(*mutex, "test::refused");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), AppError::Kind::Other);
    EXPECT_EQ(first.error().to_string(), "poisoned lock: another task failed inside");
    // The guard inside the error was released: the same thread may ask again without deadlock.
    EXPECT_FALSE(lock_db(*mutex, "test::refused_again"));
}

// Takes and releases the lock in its destructor, which lets a test run a complete hold while an
// exception is already on its way.
struct TakesLockWhileUnwinding {
    DbMutex* mutex;
    ~TakesLockWhileUnwinding() { auto taken = db_lock_guard(*mutex, "test::cleanup"); }
};

TEST(DbLockPoison, HolderAlreadyUnwindingWhenItTookTheLockDoesNotPoison) {
    auto mutex = memory_mutex(10s);
    try {
        // The throw destroys this object, so the lock is both taken and released during unwinding.
        // The failure began before the hold and says nothing about the database, so only an
        // exception that starts within a hold may poison.
        TakesLockWhileUnwinding cleanup{mutex.get()};
        throw std::runtime_error("unrelated failure");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(mutex->is_poisoned());
}

}  // namespace
}  // namespace kestrune::db

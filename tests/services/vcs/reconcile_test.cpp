// Reconcile bookkeeping: the stored reconcile mode, the one-column queries, and the single flight
// that never lets two reconciliations of one project run at once.
#include "services/vcs/reconcile_inflight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "db/queries/reconcile_state.hpp"
#include "logging/log.hpp"
#include "support/main_db.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::services::vcs {
namespace {

using namespace std::chrono_literals;
using db::queries::ReconcileMode;

// Covers the bookkeeping at two levels: queries against a migrated main database, and in-process
// keys made of a database identity and a project id. The fixture gives each query test a freshly
// seeded database, while the in-flight tests pass a bare address as the identity. A begin call
// there yields either a guard, which holds the key until it is reset or destroyed, or a reason in
// `skipped`. The tests block a contender on a second thread, release the first guard, and then
// look at which of the two outcomes the contender got.
class ReconcileStateTest : public ::testing::Test {
protected:
    // P1 has a mode and no seed time, P2 has both plus two snapshot paths, and P3 gets a project
    // row without a state row, so the three ids stand for three different read results.
    void SetUp() override {
        ASSERT_TRUE(conn.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P1', 'One', 'g'), ('P2', 'Two', 'g'), ('P3', 'Three', 'g');"
            "INSERT INTO reconcile_state (project_id, mode) VALUES ('P1', 'git');"
            "INSERT INTO reconcile_state (project_id, mode, fs_snapshot_seeded_at) VALUES ('P2', 'fs', '2026-01-02T03:04:05.678Z');"
            "INSERT INTO fs_snapshot (project_id, relative_path, size, mtime_ms) VALUES ('P2', 'src/a.c', 1, 0), ('P2', 'b.md', 1, 0);"));
    }
    kestrune::testing::TempFolder tmp{"reconcile"};
    // Declared after `tmp` because members are built in order and destroyed in reverse: the folder
    // exists before the file is opened, and the connection closes before the folder object goes.
    db::Connection conn = kestrune::testing::migrated_main_db(tmp / "kestrune.db");
};

TEST_F(ReconcileStateTest, StoredModeIsReadBackAndAnUnknownOneIsAnError) {
    auto git = db::queries::read_reconcile_state(conn, "P1");
    // The result has two layers: the outer one says whether the query worked, the inner one
    // whether a row was found. The message reads the error only when the outer layer failed.
    ASSERT_TRUE(git && *git) << (git ? "" : git.error().to_string());
    EXPECT_EQ((*git)->mode, ReconcileMode::Git);
    EXPECT_EQ((*git)->fs_snapshot_seeded_at, std::nullopt);
    auto fs = db::queries::read_reconcile_state(conn, "P2");
    ASSERT_TRUE(fs && *fs);
    EXPECT_EQ((*fs)->mode, ReconcileMode::Fs);
    EXPECT_EQ((*fs)->fs_snapshot_seeded_at, "2026-01-02T03:04:05.678Z");
    auto never = db::queries::read_reconcile_state(conn, "P3");
    ASSERT_TRUE(never);
    // A project without a state row is a successful read with an empty optional, which callers
    // must keep apart from a failed read.
    EXPECT_EQ(*never, std::nullopt);

    // A row written by something that ignored the table's check.
    ASSERT_TRUE(conn.execute_batch("PRAGMA ignore_check_constraints = ON;"
                                   "INSERT INTO reconcile_state (project_id, mode) VALUES ('P3', 'legacy');"));
    // The same project gave an empty optional a moment ago. With a mode outside the known ones it
    // becomes an error carrying the stored text, so a bad row is neither mapped to git or fs nor
    // mistaken for a missing one.
    auto unknown = db::queries::read_reconcile_state(conn, "P3");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "unknown reconcile_state.mode legacy");
}

TEST_F(ReconcileStateTest, TextColumnQueryBindsEveryParameterOrRefusesToRun) {
    const std::vector<std::string> project{"P2"};
    auto paths = db::queries::query_text_column(conn, db::queries::kFsSnapshotPaths, project);
    ASSERT_TRUE(paths) << paths.error();
    // Sorted here so that the check does not depend on the row order of the query: 'src/a.c' was
    // inserted first, yet 'b.md' is expected first.
    std::sort(paths->begin(), paths->end());
    EXPECT_EQ(*paths, (std::vector<std::string>{"b.md", "src/a.c"}));

    // One value for a statement with two parameters. SQLite treats an unbound parameter as NULL,
    // so without the count check the query would run and could return a misleading result instead
    // of an error.
    auto short_of_one = db::queries::query_text_column(conn, db::queries::kChangedPathsBeforeCutover, project);
    ASSERT_FALSE(short_of_one);
    ASSERT_NE(short_of_one.error().database(), nullptr);
    EXPECT_EQ(short_of_one.error().database()->message, "wrong number of parameters: 1 given, the statement takes 2");
    const std::vector<std::string> both{"P2", "2030-01-01T00:00:00.000Z"};
    auto none = db::queries::query_text_column(conn, db::queries::kChangedPathsBeforeCutover, both);
    // With both values bound, finding no rows is a success with an empty list.
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
}

// A database identity of its own per call, so tests never share entries.
const void* fresh_database() {
    // Only the addresses matter, not the bytes. Static storage keeps each address from being
    // reused by another object; the 17th call hands out the first one again, so identities are
    // distinct for up to 16 calls in a process.
    static char identities[16];
    static std::atomic<int> next{0};
    return &identities[next++ % 16];
}

TEST(ReconcileInflightTest, SecondReconcileOfAProjectWaitsAndThenDoesNotRun) {
    const void* database = fresh_database();
    auto first = begin_inflight_reconcile(database, "P1");
    ASSERT_TRUE(first.guard);
    // The thread that holds the key is turned away at once: waiting would block it on a guard that
    // only it can release.
    EXPECT_EQ(begin_inflight_reconcile(database, "P1").skipped, InflightSkip::SameThread);
    // Other keys are free: another project, or the same project on another database.
    EXPECT_TRUE(begin_inflight_reconcile(database, "P2").guard);
    // The returned guard is a temporary, so this key is free again at the end of the statement.
    EXPECT_TRUE(begin_inflight_reconcile(fresh_database(), "P1").guard);

    logging::Capture capture;
    // `std::launch::async` forces a real second thread; a deferred call would run inside `get()`
    // on this thread and never contend. The capture is set up first so that it sees what the
    // waiter logs.
    auto waiter = std::async(std::launch::async, [&] { return begin_inflight_reconcile(database, "P1", 10s).skipped; });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    // Gives up the key while the waiter is blocked. The waiter then reports `Finished` instead of
    // taking the key, since the run it waited for already did the work.
    first.guard.reset();
    EXPECT_EQ(waiter.get(), InflightSkip::Finished);
    EXPECT_EQ(capture.find("waited for the in-flight reconcile; nothing left to do").size(), 1u);
    // Released: the next activation reconciles.
    EXPECT_TRUE(begin_inflight_reconcile(database, "P1").guard);
}

// A rescan answers events lost after any earlier run, so it waits and then runs; a reconciliation
// that waited only for a rescan has not been covered by it and runs too.
TEST(ReconcileInflightTest, RescansAndReconciliationsWaitForEachOtherAndThenRun) {
    struct Case {
        const char* name;
        bool first_is_rescan;
        bool second_is_rescan;
        // False just for a reconciliation that waited for a reconciliation; in the other three
        // pairings the second caller gets a guard after its wait.
        bool second_runs;
    };
    for (const Case c : {Case{"rescan after a reconciliation", false, true, true},
                         Case{"reconciliation after a rescan", true, false, true},
                         Case{"rescan after a rescan", true, true, true},
                         Case{"reconciliation after a reconciliation", false, false, false}}) {
        SCOPED_TRACE(c.name);
        const void* database = fresh_database();
        // Both kinds use the same database and project id, so the table also shows that they share
        // one key rather than each having its own.
        auto begin = [&](bool rescan) {
            return rescan ? begin_inflight_rescan(database, "P1", 10s) : begin_inflight_reconcile(database, "P1", 10s);
        };
        auto first = begin(c.first_is_rescan);
        ASSERT_TRUE(first.guard);
        // Hands back the whole result, not just the reason, so a guard taken on the worker thread
        // outlives that thread and is still held in the check below.
        auto second = std::async(std::launch::async, [&] { return begin(c.second_is_rescan); });
        EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
        first.guard.reset();
        auto acquired = second.get();
        EXPECT_EQ(acquired.guard.has_value(), c.second_runs);
        // It holds the key now: another caller waits for it in turn.
        if (acquired.guard) {
            // The key was taken on the worker thread, so this thread counts as a stranger and runs
            // into its 50 ms limit; it does not get `SameThread`, although it now owns the guard
            // object.
            EXPECT_EQ(begin_inflight_rescan(database, "P1", 50ms).skipped, InflightSkip::TimedOut);
        }
    }
}

TEST(ReconcileInflightTest, WaiterThatTimesOutWarnsAndNeverRunsBesideTheFirst) {
    const void* database = fresh_database();
    auto first = begin_inflight_reconcile(database, "P1");
    ASSERT_TRUE(first.guard);
    logging::Capture capture;
    // Runs on another thread because a call from this one would return `SameThread` without
    // waiting. `first` stays held throughout, so the 50 ms limit is what ends the wait.
    auto timed_out = std::async(std::launch::async, [&] { return begin_inflight_reconcile(database, "P1", 50ms); }).get();
    EXPECT_FALSE(timed_out.guard);
    EXPECT_EQ(timed_out.skipped, InflightSkip::TimedOut);
    const auto warnings = capture.find("in-flight reconcile did not finish in time; skipped until the next activation");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(warnings[0], "project_id")), "P1");

    std::stop_source stop;
    // Carries the contender's kernel thread id out before it begins, so the test can tell when
    // that thread is really blocked instead of guessing with a sleep.
    std::promise<pid_t> contender;
    auto cancelled = std::async(std::launch::async, [&] {
        contender.set_value(kestrune::testing::kernel_thread_id());
        return begin_inflight_reconcile(database, "P1", 10s, stop.get_token());
    });
    ASSERT_TRUE(kestrune::testing::eventually_waits(contender.get_future().get()));  // the stop comes while it waits
    // The key is still held and the limit is 10 s, so only the stop request can end this wait
    // early; the reason has to be `Cancelled`, not `TimedOut`.
    stop.request_stop();
    EXPECT_EQ(cancelled.get().skipped, InflightSkip::Cancelled);
}

TEST(ReconcileInflightTest, ManyContendersRunOneAtATime) {
    const void* database = fresh_database();
    std::atomic<int> running{0}, most{0}, ran{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            auto acquired = begin_inflight_reconcile(database, "P1", 5s);
            // A contender that waited for a finished run leaves without a guard, while one that
            // arrives after a release may run itself. The count of runs thus depends on timing,
            // and the test asks only for at least one.
            if (!acquired.guard) return;
            const int now = ++running;
            most = std::max(most.load(), now);
            ++ran;
            // Stretches each run so that an overlap would show as a `now` of 2. Even eight runs in
            // a row need about 160 ms, far below the 5 s limit.
            std::this_thread::sleep_for(20ms);
            // Must come before `acquired` is destroyed at the end of the lambda; if the key were
            // released first, the next thread could enter and count two running.
            --running;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_GE(ran.load(), 1);
    // Releasing a key that has no entry changes nothing.
    finish_inflight_reconcile(database, "nobody");
    EXPECT_TRUE(begin_inflight_reconcile(database, "P1").guard);
}

}  // namespace
}  // namespace kestrune::services::vcs

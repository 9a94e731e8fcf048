/*
 * Checks a writer that gathers the works of several threads into one transaction on a shared
 * connection and lets each run return with its own outcome. Most tests hold the database lock
 * while calls queue up in a known order, then release it so that they meet in one batch. The
 * outcomes are then compared with what a second connection can read from the file. Between them
 * the tests separate a failure that touches a single work from one that takes down the batch, and
 * check that the connection stays usable and keeps its settings.
 */
#include "db/group_commit.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "support/eventually.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::group_commit_test {
namespace {

using Rows = std::vector<std::string>;

// A file database with a table whose deferred foreign key lets a test make a commit fail.
class GroupCommitTest : public ::testing::Test {
protected:
    // Setup is done here and not in a constructor so that a failed open can stop the test with
    // ASSERT before the connection is used.
    void SetUp() override {
        auto conn = Connection::open(folder_ / "group.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        // The deferred key moves the check of parent from the INSERT to the COMMIT. Notes without
        // a parent hold NULL there and pass.
        ASSERT_TRUE(conn->execute_batch(
            "CREATE TABLE parent (id TEXT PRIMARY KEY);"
            "CREATE TABLE note (body TEXT NOT NULL, parent TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
        // The connection moves into the mutex, so from here on it is reached through the lock. The
        // test keeps a share in the mutex to be able to hold that lock against the batch.
        db_ = std::make_shared<DbMutex>(std::move(*conn));
        commits_ = std::make_unique<GroupCommit>(db_, "test::batch");
    }

    // The body moves into the closure because the work runs after this function has returned and
    // its parameter is gone.
    static GroupCommit::Work insert(std::string body) {
        return [body = std::move(body)](Connection& c) -> Result<void> {
            auto done = c.execute("INSERT INTO note (body) VALUES (?1)", body);
            if (!done) return fail(done.error());
            return {};
        };
    }

    // Runs `work` on a thread of its own and returns once the call is queued for a batch, so that
    // calls started one after another join the batch in that order.
    void queue_call(std::vector<std::jthread>& callers, std::function<void()> call) {
        // The count must be read before the thread starts. Read afterwards, it could already
        // include the new call, and the wait for a higher number would run out. Tests hold the
        // database lock meanwhile, so that no queued work can run.
        const std::size_t before = commits_->queued();
        callers.emplace_back(std::move(call));
        ASSERT_TRUE(kestrune::testing::eventually([&] { return commits_->queued() > before; }));
    }

    // The notes as another connection reads the file: only what is committed.
    Rows committed() {
        // A failed open comes back as a row in angle brackets, so the comparison in the test fails
        // and shows the reason. Rows are sorted by body, not by insertion.
        auto reader = Connection::open(folder_ / "group.db");
        if (!reader) return {"<" + reader.error().to_string() + ">"};
        return kestrune::testing::query_rows(*reader, "SELECT body FROM note ORDER BY body");
    }

    kestrune::testing::TempFolder folder_{"group-commit"};
    std::shared_ptr<DbMutex> db_;
    std::unique_ptr<GroupCommit> commits_;
};

TEST_F(GroupCommitTest, ARunReturnsOnlyOnceItsRowsAreCommitted) {
    ASSERT_TRUE(commits_->run(insert("alone")));
    EXPECT_EQ(committed(), Rows{"alone"});

    // Many callers at once: each one's row is there for another connection when its run returns.
    std::vector<std::jthread> callers;
    // One slot per thread, with the size fixed beforehand, so the threads write to separate
    // elements and need no lock.
    std::vector<std::string> missing(16);
    for (int i = 0; i < 16; ++i) {
        callers.emplace_back([&, i] {
            const std::string body = "call" + std::to_string(100 + i);
            if (!commits_->run(insert(body))) {
                missing[i] = body + " failed";
                return;
            }
            // Read on the caller's own thread, directly after run returns. A check after the
            // threads have joined would not notice a run that returned before its commit.
            const Rows rows = committed();
            if (std::find(rows.begin(), rows.end(), body) == rows.end()) missing[i] = body + " not committed";
        });
    }
    // Clearing the vector destroys the threads, and a jthread joins when destroyed, so the slots
    // are complete before they are read.
    callers.clear();
    for (const auto& m : missing) EXPECT_EQ(m, "");
    // Sixteen rows from the threads and the one called "alone".
    EXPECT_EQ(committed().size(), 17u);
}

TEST_F(GroupCommitTest, AFailedOrThrowingWorkIsUndoneAloneInItsBatch) {
    // Writes a row before it fails, so there is something to undo; had it failed at once, a
    // missing rollback would go unnoticed.
    const GroupCommit::Work fails_after_a_row = [](Connection& c) -> Result<void> {
        if (!c.execute("INSERT INTO note (body) VALUES ('half')")) return fail(AppError::internal("insert"));
        return fail(AppError::invalid("refused after writing"));
    };
    const GroupCommit::Work throws_after_a_row = [](Connection& c) -> Result<void> {
        if (!c.execute("INSERT INTO note (body) VALUES ('thrown')")) return fail(AppError::internal("insert"));
        throw std::runtime_error("work threw");
    };
    std::vector<Result<void>> outcomes(4);
    std::string rethrown;
    {
        // While this lock is held no work can run, so the four calls collect in the queue in their
        // order. The optional allows the release at a chosen point inside the block.
        std::optional<LockResult> held{db_lock_guard(*db_, "test::hold")};
        std::vector<std::jthread> callers;
        queue_call(callers, [&] { outcomes[0] = commits_->run(insert("before")); });
        queue_call(callers, [&] { outcomes[1] = commits_->run(fails_after_a_row); });
        queue_call(callers, [&] {
            // The exception is caught on the thread that called run, because one leaving a
            // thread's function would end the whole program.
            try {
                outcomes[2] = commits_->run(throws_after_a_row);
            } catch (const std::runtime_error& e) {
                rethrown = e.what();
            }
        });
        queue_call(callers, [&] { outcomes[3] = commits_->run(insert("after")); });
        // Must come before the end of the block. There callers is destroyed first, being declared
        // later, and joins its threads; with the lock still held they would wait for it forever.
        // The join also makes the outcomes complete before they are read below.
        held.reset();
    }
    EXPECT_TRUE(outcomes[0]);
    ASSERT_FALSE(outcomes[1]);
    EXPECT_EQ(outcomes[1].error().kind(), AppError::Kind::Invalid) << "the work's own error comes back";
    EXPECT_EQ(rethrown, "work threw") << "the exception reaches its own caller";
    EXPECT_TRUE(outcomes[3]);
    // Neither "half" nor "thrown" is stored, while the rows queued before and after them are.
    EXPECT_EQ(committed(), (Rows{"after", "before"}));
}

TEST_F(GroupCommitTest, AFailedCommitStoresNothingOfItsBatchAndFailsEveryCaller) {
    // The dangling parent passes its statement and fails the commit.
    const GroupCommit::Work dangling = [](Connection& c) -> Result<void> {
        auto done = c.execute("INSERT INTO note (body, parent) VALUES ('dangling', 'nobody')");
        if (!done) return fail(done.error());
        return {};
    };
    // The slots start out as successes, the same value that an empty return gives, so a failure
    // seen below must have come from run.
    std::vector<Result<void>> outcomes(3);
    {
        std::optional<LockResult> held{db_lock_guard(*db_, "test::hold")};
        std::vector<std::jthread> callers;
        queue_call(callers, [&] { outcomes[0] = commits_->run(insert("first")); });
        queue_call(callers, [&] { outcomes[1] = commits_->run(dangling); });
        queue_call(callers, [&] { outcomes[2] = commits_->run(insert("third")); });
        held.reset();
    }
    // The first and third works succeeded by themselves, but their rows shared the commit that
    // failed, so success may be reported only after the commit.
    for (const auto& outcome : outcomes) EXPECT_FALSE(outcome) << "a caller was told its rows are stored";
    EXPECT_EQ(committed(), Rows{});
    // The connection is left usable: the next batch commits.
    ASSERT_TRUE(commits_->run(insert("next")));
    EXPECT_EQ(committed(), Rows{"next"});
}

TEST_F(GroupCommitTest, WorksAfterAnAbandonedTransactionGetOneOfTheirOwn) {
    // Ends the transaction under the batch, as SQLite does after an I/O or memory error.
    const GroupCommit::Work abandons = [](Connection& c) -> Result<void> {
        if (!c.execute("INSERT INTO note (body) VALUES ('lost')")) return fail(AppError::internal("insert"));
        // The rollback itself succeeds, so this work returns success. The batch has to notice that
        // its transaction is gone and fail the call all the same.
        return c.execute_batch("ROLLBACK;");
    };
    std::vector<Result<void>> outcomes(3);
    {
        std::optional<LockResult> held{db_lock_guard(*db_, "test::hold")};
        std::vector<std::jthread> callers;
        queue_call(callers, [&] { outcomes[0] = commits_->run(insert("earlier")); });
        queue_call(callers, [&] { outcomes[1] = commits_->run(abandons); });
        queue_call(callers, [&] { outcomes[2] = commits_->run(insert("later")); });
        held.reset();
    }
    // The three calls share a batch. The row "earlier" was written before the rollback and is lost
    // with it, while "later" runs after it, in a new transaction that commits.
    EXPECT_FALSE(outcomes[0]) << "its row went with the abandoned transaction";
    EXPECT_FALSE(outcomes[1]);
    EXPECT_TRUE(outcomes[2]);
    EXPECT_EQ(committed(), Rows{"later"});
}

// A batch may commit without its sync and sync the log itself once the lock is free; whatever the
// connection's journal and sync settings, the rows are in the file when the run returns, and the
// connection keeps its own setting for every other writer's commits.
TEST(GroupCommitSettings, EveryJournalAndSyncSettingStoresTheRowsAndKeepsTheSetting) {
    // level is the number SQLite gives back for the setting: 0 for OFF, 1 for NORMAL, 2 for FULL
    // and 3 for EXTRA.
    struct Case {
        const char* journal;
        const char* synchronous;
        std::int64_t level;
    };
    const Case cases[] = {{"wal", "FULL", 2}, {"wal", "EXTRA", 3}, {"wal", "NORMAL", 1}, {"wal", "OFF", 0},
                          {"delete", "FULL", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.journal) + " " + c.synchronous);
        kestrune::testing::TempFolder folder{"group-commit-settings"};
        auto conn = Connection::open(folder / "settings.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        // The journal mode WAL is recorded in the file, whereas synchronous belongs to the
        // connection, so both are set on the connection that is handed to the writer.
        ASSERT_TRUE(conn->execute_batch(std::string("PRAGMA journal_mode = ") + c.journal + "; PRAGMA synchronous = " +
                                        c.synchronous + "; CREATE TABLE note (body TEXT NOT NULL);"));
        auto db = std::make_shared<DbMutex>(std::move(*conn));
        GroupCommit commits(db, "test::settings");
        std::vector<std::jthread> callers;
        std::vector<Result<void>> outcomes(8);
        for (int i = 0; i < 8; ++i) {
            callers.emplace_back([&, i] {
                // i is captured by value in both lambdas, since the loop goes on while the threads
                // run; a reference would mix up rows and slots.
                outcomes[i] = commits.run([i](Connection& w) -> Result<void> {
                    auto done = w.execute("INSERT INTO note (body) VALUES (?1)", "n" + std::to_string(i));
                    if (!done) return fail(done.error());
                    return {};
                });
            });
        }
        callers.clear();
        for (const auto& outcome : outcomes) EXPECT_TRUE(outcome);
        OpenOptions as_it_is;
        // The reader does not ask for WAL, so that a file in delete mode is read in the mode the
        // writer used.
        as_it_is.wal = false;
        auto reader = Connection::open(folder / "settings.db", as_it_is);
        ASSERT_TRUE(reader) << reader.error().to_string();
        EXPECT_EQ(kestrune::testing::query_rows(*reader, "SELECT COUNT(*) FROM note"), Rows{"8"});
        // The setting is read through the writer's own connection, since another one would report
        // its own value. Any change made for a batch must have been taken back by now.
        auto held = db_lock_guard(*db, "test::settings");
        auto level = held.guard->query_value("PRAGMA synchronous");
        ASSERT_TRUE(level && *level);
        EXPECT_EQ(std::get<std::int64_t>(**level), c.level) << "the connection's own setting is kept";
    }
}

TEST_F(GroupCommitTest, APoisonedLockRunsNothing) {
    // Poisoned before the call, so run meets the bad lock when it tries to start. The flag below
    // shows that the work was not even begun, which the failed outcome alone would not prove.
    kestrune::testing::poison_db_lock(*db_);
    bool ran = false;
    auto outcome = commits_->run([&](Connection&) -> Result<void> {
        ran = true;
        return {};
    });
    ASSERT_FALSE(outcome);
    EXPECT_FALSE(ran);
    // Without a database the call also returns an error, of kind Unavailable, and does not
    // dereference the null pointer.
    EXPECT_EQ(GroupCommit(nullptr, "test::none").run(insert("x")).error().kind(), AppError::Kind::Unavailable);
}

}  // namespace
}  // namespace kestrune::db::group_commit_test

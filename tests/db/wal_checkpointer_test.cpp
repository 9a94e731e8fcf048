// The WAL copied back into the database file by the checkpoint worker, never by a commit while the
// worker runs, and by the commits again once it stopped.
#include "db/wal_checkpointer.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::wal_checkpointer_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// About 1,500 pages of 4 KiB in one commit: past SQLite's own threshold of 1,000.
constexpr std::string_view kBigCommit =
    "BEGIN;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
    "INSERT INTO blob_rows (body) SELECT randomblob(4000) FROM n;"
    "COMMIT;";
// What the file holds once those pages were copied into it.
constexpr std::uintmax_t kCopiedBytes = 1500u * 4000u;

// The main database's log, whose writers take the labelled lock, and the version history's, whose
// writers take its mutex: the same worker looks after each.
enum class Owner { MainLock, HistoryMutex };

class WalCheckpointerTest : public ::testing::TestWithParam<Owner> {
protected:
    void SetUp() override {
        auto conn = Connection::open(file_);
        ASSERT_TRUE(conn) << conn.error().to_string();
        ASSERT_TRUE(conn->execute_batch("CREATE TABLE blob_rows (body BLOB NOT NULL);"));
        if (GetParam() == Owner::MainLock) {
            db_ = std::make_shared<DbMutex>(std::move(*conn));
        } else {
            history_ = std::make_shared<GuardedConnection>(std::make_unique<Connection>(std::move(*conn)));
        }
    }
    void TearDown() override { workers_.stop_all(5s); }

    Result<void> start(int pages) {
        return db_ ? start_wal_checkpointer(workers_, db_, pages) : start_history_checkpointer(workers_, history_, {}, pages);
    }
    void big_commit() {
        if (db_) {
            auto held = db_lock_guard(*db_, "test::wal_checkpointer");
            auto done = held.guard->execute_batch(kBigCommit);
            ASSERT_TRUE(done) << done.error().to_string();
        } else {
            auto held = history_->lock();
            ASSERT_TRUE(held);
            auto done = (**held)->execute_batch(kBigCommit);
            ASSERT_TRUE(done) << done.error().to_string();
        }
    }
    bool copied_into_file() const { return fs::file_size(file_) >= kCopiedBytes; }

    // Runs `run` with the connection while its owner's lock is held, as its writers do.
    void holding_the_lock(const std::function<void(Connection&)>& run) {
        if (db_) {
            auto held = db_lock_guard(*db_, "test::wal_checkpointer");
            run(*held.guard);
        } else {
            auto held = history_->lock();
            ASSERT_TRUE(held);
            run(***held);
        }
    }
    void commit_rows(int rows) {
        holding_the_lock([&](Connection& connection) {
            auto done = connection.execute_batch(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
                ") INSERT INTO blob_rows (body) SELECT randomblob(4000) FROM n;");
            ASSERT_TRUE(done) << done.error().to_string();
        });
    }
    // Copies the whole log into the file and writes one row, which starts the log over, all under
    // the lock so that no pass of the worker comes between; the log file's size before and after.
    std::pair<std::uintmax_t, std::uintmax_t> start_log_over() {
        std::pair<std::uintmax_t, std::uintmax_t> sizes;
        holding_the_lock([&](Connection& connection) {
            // The worker may be copying it itself: a checkpoint then answers busy.
            const bool copied = kestrune::testing::eventually([&] {
                auto statement = connection.prepare("PRAGMA wal_checkpoint(PASSIVE)");
                auto row = statement ? statement->step() : Result<bool>(false);
                return row && *row && statement->column_int64(0) == 0 &&
                       statement->column_int64(1) == statement->column_int64(2);
            });
            EXPECT_TRUE(copied) << "the log was never all copied";
            sizes.first = fs::file_size(wal_);
            EXPECT_TRUE(connection.execute_batch("INSERT INTO blob_rows (body) VALUES (x'00');"));
            sizes.second = fs::file_size(wal_);
        });
        return sizes;
    }

    kestrune::testing::TempFolder folder_;
    fs::path file_ = folder_ / "wal.db";
    fs::path wal_ = folder_ / "wal.db-wal";
    std::shared_ptr<DbMutex> db_;
    std::shared_ptr<GuardedConnection> history_;
    core::WorkerSet workers_;
};

INSTANTIATE_TEST_SUITE_P(Owners, WalCheckpointerTest, ::testing::Values(Owner::MainLock, Owner::HistoryMutex),
                         [](const auto& info) { return info.param == Owner::MainLock ? "MainLock" : "HistoryMutex"; });

TEST_P(WalCheckpointerTest, TheWorkerCopiesTheWalOnceItPassesItsThreshold) {
    ASSERT_TRUE(start(100));
    big_commit();
    EXPECT_TRUE(kestrune::testing::eventually([&] { return copied_into_file(); }));
}

TEST_P(WalCheckpointerTest, NoCommitCopiesTheWalWhileTheWorkerRunsAndEveryOneDoesAfterItStopped) {
    // A threshold the commit never reaches: whatever reaches the file was copied by the commit.
    ASSERT_TRUE(start(1'000'000));
    big_commit();
    std::this_thread::sleep_for(50ms);  // time for a checkpoint that must not come
    EXPECT_FALSE(copied_into_file()) << "the commit ran a checkpoint under the lock";

    workers_.stop_all(5s);
    big_commit();
    EXPECT_TRUE(copied_into_file()) << "after the worker stopped the commits checkpoint again";
}

// Under load the log starts over at about the restart size again and again: cutting its file each
// time would be one more file system call under the lock. A log a long reader let outgrow that
// size is still cut back.
TEST_P(WalCheckpointerTest, ARestartCutsTheLogFileOnlyWhenTheLogOutgrewTheRestartSize) {
    constexpr int kPages = 100;
    ASSERT_TRUE(start(kPages));
    const std::uintmax_t restart_bytes = std::uintmax_t{kPages} * kWalRestartFactor * 4096;
    const struct {
        int rows;  // of a page each
        bool cut;
    } cases[] = {{kPages * kWalRestartFactor + kPages / 2, false}, {kPages * kWalRestartFactor * 3, true}};
    for (const auto& c : cases) {
        commit_rows(c.rows);
        const auto [before, after] = start_log_over();
        if (c.cut) {
            EXPECT_GT(before, 2 * restart_bytes) << "rows " << c.rows;
            EXPECT_LE(after, 2 * restart_bytes) << "rows " << c.rows;
        } else {
            EXPECT_GT(before, restart_bytes) << "rows " << c.rows;
            EXPECT_EQ(after, before) << "rows " << c.rows << ": the restart cut the log's file";
        }
    }
}

class WalCheckpointerMemoryTest : public ::testing::Test {
protected:
    core::WorkerSet workers_;
};

TEST_F(WalCheckpointerMemoryTest, AnInMemoryDatabaseKeepsItsAutomaticCheckpoints) {
    auto memory = Connection::open(":memory:");
    ASSERT_TRUE(memory) << memory.error().to_string();
    auto db = std::make_shared<DbMutex>(std::move(*memory));
    EXPECT_TRUE(start_wal_checkpointer(workers_, db));
    EXPECT_TRUE(workers_.names().empty());
}

}  // namespace
}  // namespace kestrune::db::wal_checkpointer_test

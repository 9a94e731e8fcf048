// The WAL copied back into the database file by the checkpoint worker, never by a commit while the
// worker runs, and by the commits again once it stopped.
#include "db/wal_checkpointer.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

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
        return db_ ? start_wal_checkpointer(workers_, db_, pages) : start_history_checkpointer(workers_, history_, pages);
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

    kestrune::testing::TempFolder folder_;
    fs::path file_ = folder_ / "wal.db";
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
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(copied_into_file()) << "the commit ran a checkpoint under the lock";

    workers_.stop_all(5s);
    big_commit();
    EXPECT_TRUE(copied_into_file()) << "after the worker stopped the commits checkpoint again";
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

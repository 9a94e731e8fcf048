// The change consumer over a real channel and database: the records of large commits stored in
// runs under one hold each, in the channel's order with the live changes between them, each
// record of a run kept or lost on its own.
#include "services/changes/change_consumer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "services/changes/change_runs.hpp"
#include "services/monitor/records_handled.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {
namespace {

using kestrune::testing::query_rows;

const std::string kCommitA(40, 'a');
const std::string kCommitB(40, 'b');

class ChangeConsumerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto held = db::db_lock_guard(*db_, "test::seed");
        auto seeded = held.guard->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'Login');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '/nowhere/repo');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    static monitor::WatchedChange commit_file(const std::string& commit, const std::string& path,
                                              const std::string& project = "p1") {
        monitor::WatchedChange c;
        c.project_id = project;
        c.source = std::string(monitor::kSourceGitCommit);
        c.change_type = monitor::ChangeType::FileAdd;
        c.file_path = path;
        c.abs_path = "/nowhere/repo/" + path;
        c.detected_at = "1700000000000";
        c.git_commit_hash = commit;
        c.sync_batch_id = commit;
        if (commit == kCommitA) c.commit_message = "Login form\n\nKestrune-Ticket: t1";
        return c;
    }
    static monitor::WatchedChange live_edit(const std::string& path) {
        monitor::WatchedChange c;
        c.project_id = "p1";
        c.source = std::string(monitor::kSourceFileWatch);
        c.file_path = path;
        c.abs_path = "/nowhere/repo/" + path;
        c.detected_at = "1700000001000";
        return c;
    }

    // Sends everything, closes the channel and runs the consumer until it has handled it all.
    void consume(std::vector<monitor::WatchedChange> changes) {
        auto [sender, receiver] = monitor::make_change_channel();
        for (auto& change : changes) ASSERT_EQ(sender.try_send(std::move(change)), core::TrySend::Sent);
        {
            auto closed = std::move(sender);
        }
        run_change_consumer({db_, nullptr, nullptr, {}}, receiver, std::stop_token{});
    }

    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::read");
        return query_rows(*held.guard, sql);
    }

    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
};

TEST_F(ChangeConsumerTest, ChangesAreStoredInRunsInTheChannelsOrder) {
    // More records of commit A than one run holds, a live edit, A's first file again, then commit B
    // with one record that cannot be stored (no such project) in the middle of its run.
    constexpr int kFilesOfA = static_cast<int>(kMaxChangeRun) + 44;
    std::vector<monitor::WatchedChange> sent;
    for (int i = 0; i < kFilesOfA; ++i) sent.push_back(commit_file(kCommitA, "a/f" + std::to_string(i) + ".c"));
    sent.push_back(live_edit("notes.txt"));
    sent.push_back(commit_file(kCommitA, "a/f0.c"));
    for (int i = 0; i < 10; ++i) {
        sent.push_back(commit_file(kCommitB, "b/f" + std::to_string(i) + ".c"));
        if (i == 4) sent.push_back(commit_file(kCommitB, "b/lost.c", "no-such-project"));
    }
    logging::Capture capture;
    consume(std::move(sent));

    // One row per file, in the order the channel delivered them.
    const auto stored = rows("SELECT file_path FROM change_event ORDER BY rowid");
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(kFilesOfA + 1 + 10));
    EXPECT_EQ(stored[kFilesOfA - 1], "a/f" + std::to_string(kFilesOfA - 1) + ".c");
    EXPECT_EQ(stored[kFilesOfA], "notes.txt");
    EXPECT_EQ(stored[kFilesOfA + 1], "b/f0.c");
    EXPECT_EQ(stored.back(), "b/f9.c");
    // Every file of a commit is stamped from its message, however the runs fell.
    EXPECT_EQ(rows("SELECT git_commit_hash, provenance_class, coalesce(matched_task_id, '-'), COUNT(*) FROM "
                   "change_event WHERE git_commit_hash IS NOT NULL GROUP BY 1, 2, 3 ORDER BY 1"),
              (std::vector<std::string>{kCommitA + "|trailer|t1|" + std::to_string(kFilesOfA),
                                        kCommitB + "|unverified|-|10"}));
    EXPECT_EQ(rows("SELECT last_observed_head FROM repo_connection WHERE project_id = 'p1'"),
              std::vector<std::string>{kCommitB});
    const auto lost = capture.find("change insert failed; change event was not persisted (data lost)");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(lost[0], "file_path")), "b/lost.c");
}

// A file rewritten with its own bytes, heard before the git poll stored the commit just made (of
// another file) and judged after: HEAD's commit is younger than the write in the record, but its
// parent, stored before the write, held the same bytes, so the rewrite is no change. Where the
// commit that gave the file those bytes was stored only after the write (an edit committed at
// once, another commit on top or not), the write is its change.
TEST_F(ChangeConsumerTest, ARewriteHeardBeforeThePollStoredAYoungerCommitIsNoChangeWhenAnOlderOneHeldItsBytes) {
    const std::string kCommitC(40, 'c');
    const std::string kBlob(40, 'e');
    consume({commit_file(kCommitA, "README.md")});
    {
        // Stored a while before the write, as a poll one period earlier did.
        auto held = db::db_lock_guard(*db_, "test::age");
        auto aged = held.guard->execute_batch(
            "UPDATE change_event SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-5 seconds')");
        ASSERT_TRUE(aged) << aged.error().to_string();
    }
    const std::string written = std::to_string(util::time::unix_millis(std::chrono::system_clock::now()));
    struct Case {
        const char* path;
        std::vector<std::string> keeping;  // the commits back from HEAD (kCommitC) that hold kBlob
        bool stored;
    };
    const Case cases[] = {
        {"docs/kept.rst", {kCommitC, kCommitB, kCommitA}, false},
        {"docs/made-by-c.rst", {kCommitC}, true},
        {"docs/made-by-b.rst", {kCommitC, kCommitB}, true},
    };
    std::vector<monitor::WatchedChange> sent = {commit_file(kCommitB, "src/b.c"), commit_file(kCommitC, "src/c.c")};
    for (const auto& c : cases) {
        monitor::WatchedChange rewrite = live_edit(c.path);
        rewrite.change_type = monitor::ChangeType::FileModify;
        rewrite.detected_at = written;
        rewrite.blob_oid = kBlob;
        rewrite.head_blob_oid = kBlob;
        rewrite.head_commit = kCommitC;
        rewrite.commits_keeping_head_blob = c.keeping;
        sent.push_back(std::move(rewrite));
    }
    consume(std::move(sent));
    ASSERT_EQ(rows("SELECT last_observed_head FROM repo_connection WHERE project_id = 'p1'"),
              std::vector<std::string>{kCommitC});
    for (const auto& c : cases) {
        EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM change_event WHERE file_path = '") + c.path + "'"),
                  std::vector<std::string>{c.stored ? "1" : "0"})
            << c.path;
    }
}

TEST_F(ChangeConsumerTest, ARunEndsAtARescanRequest) {
    // Room for more than a full run, whatever the live channel's size.
    auto [sender, receiver] = core::make_channel<monitor::WatchedChange>(kMaxChangeRun + 16);
    for (int i = 0; i < 3; ++i) sender.send(commit_file(kCommitA, "a/f" + std::to_string(i) + ".c"));
    sender.send(live_edit("notes.txt"));
    monitor::WatchedChange rescan;
    rescan.project_id = "p1";
    rescan.rescan = std::make_shared<const monitor::RescanRequest>();
    sender.send(std::move(rescan));
    sender.send(commit_file(kCommitA, "a/f3.c"));
    const auto run = take_change_run(commit_file(kCommitA, "a/first.c"), receiver);
    ASSERT_EQ(run.changes.size(), 5u);
    EXPECT_EQ(run.changes.front().file_path, "a/first.c");
    EXPECT_EQ(run.changes.back().file_path, "notes.txt");
    ASSERT_TRUE(run.next);
    EXPECT_TRUE(run.next->rescan);
    EXPECT_EQ(receiver.size(), 1u);  // the next run starts with a/f3.c

    // A full run takes no record beyond its limit.
    for (std::size_t i = 0; i < kMaxChangeRun + 5; ++i) sender.send(commit_file(kCommitB, "b/" + std::to_string(i)));
    const auto full = take_change_run(*receiver.try_receive(), receiver);
    EXPECT_EQ(full.changes.size(), kMaxChangeRun);
    EXPECT_EQ(full.changes.front().file_path, "a/f3.c");
    EXPECT_FALSE(full.next);
    EXPECT_EQ(receiver.size(), 6u);
}

}  // namespace
}  // namespace kestrune::services::changes

namespace kestrune::services::changes {
namespace {

// A sender that waits for its records (the git monitor, for a receipt) is told once the consumer is
// done with the last of them, whether it stored it, could not, or let it go: by then every record
// sent before it is in the database.
TEST_F(ChangeConsumerTest, TheSenderOfARecordIsToldOnceItAndEveryEarlierRecordAreHandled) {
    const kestrune::testing::TempFolder tree{"consumer-told"};
    monitor::WatchedChange folder = live_edit("a-folder");
    folder.abs_path = tree.path();  // a watcher event on a folder: let go
    monitor::WatchedChange lost = commit_file(kCommitB, "b/lost.c", "no-such-project");
    struct Case {
        const char* name;
        monitor::WatchedChange last;
    };
    const Case cases[] = {{"stored", commit_file(kCommitB, "b/kept.c")}, {"not storable", lost}, {"let go", folder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [sender, receiver] = monitor::make_change_channel();
        std::jthread consumer([&, receiver = std::move(receiver)](std::stop_token stop) mutable {
            run_change_consumer({db_, nullptr, nullptr, {}}, receiver, stop);
        });
        const std::string first = std::string("a/") + c.name + ".c";
        ASSERT_TRUE(sender.send(commit_file(kCommitA, first)));
        monitor::WatchedChange last = c.last;
        last.handled = std::make_shared<monitor::RecordsHandled>();
        const auto told = last.handled;
        ASSERT_TRUE(sender.send(std::move(last)));
        ASSERT_TRUE(told->wait_until(monitor::RecordsHandled::Clock::now() + std::chrono::seconds(10), {}));
        EXPECT_EQ(rows("SELECT COUNT(*) FROM change_event WHERE file_path = '" + first + "'"),
                  std::vector<std::string>{"1"});
        if (std::string(c.name) == "stored") {
            EXPECT_EQ(rows("SELECT COUNT(*) FROM change_event WHERE file_path = 'b/kept.c'"),
                      std::vector<std::string>{"1"});
        }
        consumer.request_stop();
    }
}

}  // namespace
}  // namespace kestrune::services::changes

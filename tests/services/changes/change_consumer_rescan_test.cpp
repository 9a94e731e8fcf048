// A rescan request travelling the real change channel to the running change consumer, served by
// the tree rescan as wired at boot: the lost changes are stored, the watcher is told once that the
// walk starts, live events that only repeat what the rescan recorded are skipped while newer ones
// are stored, and `rm -rf` of a folder ends with one row per file whichever of the folder's request
// and the per-file deletions comes first.
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "services/changes/change_consumer.hpp"
#include "services/monitor/watcher_manager.hpp"
#include "services/reconcile/reconcile.hpp"
#include "services/reconcile/tree_rescan.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::changes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test drives one consumer thread through a channel and compares the change_event table as
// one string. The consumer is a local jthread, so it is joined before the fixture members that its
// callback and context use are destroyed, also when an ASSERT leaves the test early.
class ConsumerRescanTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            auto held = db::db_lock_guard(*db_, "test::project");
            ASSERT_TRUE(held.guard->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"));
        }
        write("a.txt", "a");
        write("dir/x.txt", "x");
        write("dir/sub/y.txt", "y");
        // The first reconcile only takes the baseline: the three files become known without
        // change_event rows, so later rows come from the test's own edits.
        ASSERT_EQ(reconcile::reconcile_project_once(db_, "P", root_)->source, reconcile::ReconcileSource::Seed);
    }

    void write(const std::string& rel, const std::string& content) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel, std::ios::binary | std::ios::trunc) << content;
    }
    // Gives path:type:source per row, sorted by path and then source, not by insertion. On an
    // empty table group_concat yields NULL, which holds no string, so the result is "".
    std::string rows() {
        auto held = db::db_lock_guard(*db_, "test::rows");
        auto value = held.guard->query_value(
            "SELECT group_concat(file_path || ':' || change_type || ':' || source, ',') FROM "
            "(SELECT file_path, change_type, source FROM change_event ORDER BY file_path, source)");
        if (!value || !*value) return "";
        const auto* text = std::get_if<std::string>(&**value);
        return text ? *text : "";
    }

    // Empty scopes cover the whole root; otherwise the walk is limited to the named folders.
    monitor::WatchedChange request(std::vector<std::string> scopes) {
        auto asked = std::make_shared<monitor::RescanRequest>();
        asked->root = root_;
        asked->scopes = std::move(scopes);
        // Runs on the consumer's thread while the test reads the counter, hence the atomic.
        asked->on_walk_start = [this] { ++walk_starts_; };
        monitor::WatchedChange change;
        change.project_id = "P";
        change.rescan = std::move(asked);
        return change;
    }
    monitor::WatchedChange live(monitor::ChangeType type, const std::string& rel) {
        monitor::WatchedChange change;
        change.project_id = "P";
        change.source = std::string(monitor::kSourceFileWatch);
        change.change_type = type;
        change.file_path = rel;
        change.abs_path = root_ / rel;
        // The same stamp on every live event, so time cannot separate an echo from a newer change.
        change.detected_at = "1";
        return change;
    }

    // Runs the consumer on its own thread until the sender is released.
    std::jthread start(monitor::ChangeReceiver receiver, std::shared_ptr<monitor::WatcherManager> watchers = nullptr) {
        // With null watchers the consumer has no manager to ask whether the project is active, and
        // requests are served.
        ConsumerContext context{db_, std::move(watchers), nullptr, reconcile::tree_rescan_for_consumer(db_)};
        // Captures of a non-mutable lambda are const; the shared pointer still gives the consumer
        // a modifiable receiver and keeps it alive as long as the thread's callable.
        return std::jthread([context, receiver = std::make_shared<monitor::ChangeReceiver>(std::move(receiver))](
                                std::stop_token stop) { run_change_consumer(context, *receiver, stop); });
    }

    // Polls because the consumer stores on its own thread. rows() drops the database lock between
    // tries, so the consumer can get in; false means 10 seconds passed without a match.
    bool wait_for_rows(const std::string& expected) {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if (rows() == expected) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    kestrune::testing::TempFolder folder_{"consumer-rescan"};
    fs::path root_ = folder_.path() / "project";
    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    std::atomic<int> walk_starts_{0};
};

TEST_F(ConsumerRescanTest, LostChangesAreStoredOnceAndOnlyNewerLiveEventsFollow) {
    auto [sender, receiver] = monitor::make_change_channel();
    auto consumer = start(std::move(receiver));
    write("a.txt", "changed while events were lost");
    write("c.txt", "created while events were lost");
    ASSERT_TRUE(sender.send(request({})));
    // The walk must be stored before a.txt is written again. Otherwise it could record the newer
    // content itself, and the live event for a.txt would be a mere echo.
    ASSERT_TRUE(wait_for_rows("a.txt:file_modify:manual_sync,c.txt:file_add:manual_sync")) << rows();
    EXPECT_EQ(walk_starts_.load(), 1);

    // Forwarded once the walk started: c.txt as the walk saw it (an echo), a.txt written again.
    write("a.txt", "written after the walk");
    ASSERT_TRUE(sender.send(live(monitor::ChangeType::FileAdd, "c.txt")));
    ASSERT_TRUE(sender.send(live(monitor::ChangeType::FileModify, "a.txt")));
    { auto closing = std::move(sender); }
    // join() requests no stop, so it returns once the closed channel is drained, and the rows are
    // final without polling.
    consumer.join();
    // a.txt has two rows, the live one listed first only because "file_watch" sorts before
    // "manual_sync"; c.txt keeps its single row.
    EXPECT_EQ(rows(), "a.txt:file_modify:file_watch,a.txt:file_modify:manual_sync,c.txt:file_add:manual_sync");
    EXPECT_EQ(walk_starts_.load(), 1);
}

TEST_F(ConsumerRescanTest, RemovingAFolderRecordsOneDeletePerFileWhicheverReportComesFirst) {
    struct Order {
        const char* name;
        bool request_first;
        // The source expected on both rows: that of whichever report reached the consumer first.
        const char* source;
    };
    for (const Order order : {Order{"per-file deletions, then the folder", false, "file_watch"},
                              Order{"the folder, then per-file deletions", true, "manual_sync"}}) {
        SCOPED_TRACE(order.name);
        {
            auto held = db::db_lock_guard(*db_, "test::reset");
            ASSERT_TRUE(held.guard->execute_batch("DELETE FROM change_event;"));
        }
        write("dir/x.txt", "x");
        write("dir/sub/y.txt", "y");
        // Makes both files known again before they are removed. Without it the second pass would
        // have no recorded files for the walk to miss, as the first pass already saw them deleted.
        ASSERT_TRUE(reconcile::refresh_snapshot(*db_, "test::seed", "P", root_, monitor::build_ignore_set(root_)));
        fs::remove_all(root_ / "dir");
        walk_starts_ = 0;

        auto [sender, receiver] = monitor::make_change_channel();
        auto consumer = start(std::move(receiver));
        if (order.request_first) {
            ASSERT_TRUE(sender.send(request({"dir"})));
        }
        ASSERT_TRUE(sender.send(live(monitor::ChangeType::FileDelete, "dir/sub/y.txt")));
        ASSERT_TRUE(sender.send(live(monitor::ChangeType::FileDelete, "dir/x.txt")));
        // Overlaps "dir", so y.txt is reported three times in each pass: by its live deletion and
        // by both requests. Only the first report may leave a row.
        ASSERT_TRUE(sender.send(request({"dir/sub"})));
        if (!order.request_first) {
            ASSERT_TRUE(sender.send(request({"dir"})));
        }
        { auto closing = std::move(sender); }
        consumer.join();
        EXPECT_EQ(rows(), std::string("dir/sub/y.txt:file_delete:") + order.source + ",dir/x.txt:file_delete:" + order.source);
        // One call for each of the two requests, even where the walk finds nothing new.
        EXPECT_EQ(walk_starts_.load(), 2);
    }
}

TEST_F(ConsumerRescanTest, ARequestOfAProjectNoLongerActiveIsDroppedButStillReleasesTheWatcher) {
    auto [sender, receiver] = monitor::make_change_channel();
    // This manager never started a watcher, so "P" is not active in it.
    auto consumer = start(std::move(receiver), std::make_shared<monitor::WatcherManager>());
    // A real difference from the baseline: a served request would store a row, so the empty table
    // below shows that it was dropped.
    write("a.txt", "changed");
    ASSERT_TRUE(sender.send(request({})));
    { auto closing = std::move(sender); }
    consumer.join();
    EXPECT_EQ(rows(), "");
    EXPECT_EQ(walk_starts_.load(), 1);
}

}  // namespace
}  // namespace kestrune::services::changes

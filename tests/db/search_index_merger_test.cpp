// The search-index merger's ticks: a write that gives the index work is merged at the next tick,
// and a tick with nothing new to merge takes no hold of the main lock.
#include "db/search_index_merger.hpp"

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/spec_search.hpp"
#include "support/main_db.hpp"

namespace kestrune::db {
namespace {

using namespace std::chrono_literals;

class SearchIndexMergerTest : public ::testing::Test {
protected:
    SearchIndexMergerTest() {
        auto held = db_lock_guard(*db_, "test::seed");
        EXPECT_TRUE(held.guard->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph', 'P', 'Phase', 1);"));
    }

    // Tasks written one commit each, as the plan's writes come: a segment of the index each.
    void write_tasks(int count) {
        auto held = db_lock_guard(*db_, "test::write");
        for (int i = 0; i < count; ++i) {
            const std::string id = "t" + std::to_string(written_++);
            ASSERT_TRUE(held.guard->execute("INSERT INTO task (id, phase_id, name, spec) VALUES (?1, 'ph', 'Task', ?2)",
                                            id, "words of " + id));
            ASSERT_TRUE(queries::reindex_search_entry(*held.guard, "task", id));
        }
    }

    std::int64_t index_rows() {
        auto held = db_lock_guard(*db_, "test::count");
        auto count = held.guard->query_value("SELECT COUNT(*) FROM specs_fts_data");
        EXPECT_TRUE(count && *count);
        return count && *count ? std::get<std::int64_t>(**count) : 0;
    }

    // Ticks while the test holds the main lock: true when the tick ended without waiting for it.
    bool ticks_while_the_lock_is_held() {
        std::future<void> ticked;
        bool ended = false;
        {
            auto held = db_lock_guard(*db_, "test::holder");
            ticked = std::async(std::launch::async, [this] { merger_.tick(); });
            ended = ticked.wait_for(10s) == std::future_status::ready;
        }
        ticked.wait();
        return ended;
    }

    std::shared_ptr<DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    SearchIndexMerger merger_{db_};
    int written_ = 0;
};

TEST_F(SearchIndexMergerTest, AWriteIsMergedAtTheNextTickAndAnIdleTickTakesNoHold) {
    // A level full of one-write segments: the first tick folds it.
    write_tasks(20);
    const std::int64_t before = index_rows();
    merger_.tick();
    EXPECT_LT(index_rows(), before) << "the tick merged nothing";
    EXPECT_TRUE(ticks_while_the_lock_is_held()) << "an idle tick waited for the main lock";

    // Writes change the layout: the next tick looks again, and merges what they filled.
    write_tasks(16);
    const std::int64_t filled = index_rows();
    merger_.tick();
    EXPECT_LT(index_rows(), filled) << "the tick after the writes merged nothing";
    EXPECT_TRUE(ticks_while_the_lock_is_held()) << "an idle tick after a merge waited for the main lock";

    // A write that fills no level still has the next tick look, and the ticks after it are idle.
    write_tasks(1);
    merger_.tick();
    EXPECT_TRUE(ticks_while_the_lock_is_held());
    auto held = db_lock_guard(*db_, "test::check");
    auto left = queries::merge_search_index_step(*held.guard, kSearchMergeStepPages);
    ASSERT_TRUE(left) << left.error();
    EXPECT_FALSE(*left) << "work was left for the merger";
}

}  // namespace
}  // namespace kestrune::db

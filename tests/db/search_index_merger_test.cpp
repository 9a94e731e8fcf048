// The search-index merger's ticks: a write that gives the index work is merged at the next tick,
// a tick with nothing new to merge takes no hold of the main lock, and a step that meets another
// connection's write lock gives up its turn instead of waiting it out under the main lock.
#include "db/search_index_merger.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/spec_search.hpp"
#include "db/schema/search_index_merging.hpp"
#include "db/search_index_shape.hpp"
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

    // Tasks written in one transaction, as a bulk writer (the back-fill, an import) writes them:
    // a few big segments of the index.
    void bulk_write_tasks(int count) {
        auto held = db_lock_guard(*db_, "test::bulk");
        ASSERT_TRUE(held.guard->execute_batch("BEGIN"));
        ASSERT_TRUE(held.guard->execute(
            "WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < ?1 - 1) "
            "INSERT INTO task (id, phase_id, name, spec) SELECT 'bulk' || v, 'ph', 'Task ' || v, "
            "'Implement the ' || v || ' part of word' || (v % 997) || ' and word' || (v % 311) FROM k",
            count));
        ASSERT_TRUE(held.guard->execute_batch(
            "INSERT INTO specs_entry (entity_type, entity_id, name, content) "
            "SELECT 'task', id, name, spec FROM task WHERE id LIKE 'bulk%'; COMMIT;"));
    }

    std::vector<SearchIndexLevel> index_levels() {
        auto held = db_lock_guard(*db_, "test::shape");
        auto layout = queries::search_index_layout(*held.guard);
        EXPECT_TRUE(layout);
        auto levels = layout ? read_search_index_levels(*layout) : std::nullopt;
        EXPECT_TRUE(levels) << "the index's structure record could not be read";
        return levels ? *levels : std::vector<SearchIndexLevel>{};
    }

    // The biggest segment's id, and its level.
    std::pair<std::int64_t, std::size_t> biggest_segment() {
        const auto levels = index_levels();
        std::pair<std::int64_t, std::size_t> biggest{0, 0};
        std::int64_t leaves = 0;
        for (std::size_t level = 0; level < levels.size(); ++level) {
            for (const auto& segment : levels[level].segments) {
                if (segment.leaves > leaves) biggest = {segment.id, level}, leaves = segment.leaves;
            }
        }
        return biggest;
    }

    // The leaves the merge under way has still to read (0: none under way).
    std::int64_t fold_inputs_left() {
        for (const auto& level : index_levels()) {
            if (level.merging == 0) continue;
            std::int64_t leaves = 0;
            for (std::int64_t i = 0; i < level.merging; ++i) leaves += level.segments[static_cast<std::size_t>(i)].leaves;
            return leaves;
        }
        return 0;
    }

    // The ordinary merging runs out of work, then the index stays quiet for some ticks.
    void settle_then_stay_quiet() {
        for (int tick = 0; tick < 12; ++tick) merger_.tick();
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

// Another connection (an outside writer, a sync engine's connection) holds the write lock: a step
// that waited for it in SQLite's busy handler would keep every request queued on the main lock for
// the whole busy timeout, then answer with nothing merged. The tick ends at once instead, and the
// next tick after the lock is let go merges what was put off.
TEST_F(SearchIndexMergerTest, AStepThatMeetsAnotherWritersLockGivesUpItsTurnAndMergesAtALaterTick) {
    write_tasks(20);
    const std::int64_t before = index_rows();
    std::string file;
    std::int64_t busy_timeout_ms = 0;
    {
        auto held = db_lock_guard(*db_, "test::settings");
        file = held.guard->main_file_name();
        auto timeout = held.guard->query_value("PRAGMA busy_timeout");
        ASSERT_TRUE(timeout && *timeout);
        busy_timeout_ms = std::get<std::int64_t>(**timeout);
    }
    ASSERT_GT(busy_timeout_ms, 0) << "the main connection waits out no busy lock here";
    auto other = Connection::open(file);
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE;"));

    auto ticked = std::async(std::launch::async, [this] { merger_.tick(); });
    const auto half_the_busy_timeout = std::chrono::milliseconds(busy_timeout_ms / 2);
    const bool ended_beside_the_held_lock = ticked.wait_for(half_the_busy_timeout) == std::future_status::ready;
    ticked.wait();
    EXPECT_TRUE(ended_beside_the_held_lock) << "the tick waited for another connection's write lock";
    EXPECT_EQ(index_rows(), before) << "a step merged through another writer's lock";

    ASSERT_TRUE(other->execute_batch("ROLLBACK;"));
    merger_.tick();
    EXPECT_LT(index_rows(), before) << "the step put off was never taken up again";
}

// A bulk write's segments sit on a low level; left there, the ordinary merging of that level
// rewrites them a few hundred writes later in steps as long as their common terms, while the
// writes that filled the level wait for the lock. Folded while the index is quiet, they sit where
// the next hundreds of writes' merges never reach them.
TEST_F(SearchIndexMergerTest, ABulkWritesSegmentsAreFoldedOutOfTheWayWhileTheIndexIsQuiet) {
    bulk_write_tasks(6000);
    write_tasks(1);
    settle_then_stay_quiet();
    write_tasks(17);
    settle_then_stay_quiet();
    const auto folded = biggest_segment();
    EXPECT_GE(folded.second, 2u) << "the bulk write's segment is still on a level that the next writes fill";

    // Writes one at a time, the merger ticking between them as it does under steady writes.
    for (int round = 0; round < 30; ++round) {
        write_tasks(10);
        merger_.tick();
    }
    EXPECT_EQ(biggest_segment().first, folded.first) << "the writes' merges rewrote the bulk write's segment";
    for (const auto& level : index_levels()) {
        EXPECT_LE(level.segments.size(), static_cast<std::size_t>(schema::kSearchMergeSegments) + 1) << "merging fell behind";
    }
}

// A fold under way (its quiet tick cut short by a write), then a write before every tick: no
// step of the fold, each as long as the bulk's common terms, is taken while writes come, until
// the level it holds up reaches its bound; the index never grows past it, and the fold ends once
// the index is quiet.
TEST_F(SearchIndexMergerTest, ALongMergeWaitsForAQuietIndexUpToItsBound) {
    bulk_write_tasks(12000);
    write_tasks(1);
    {
        auto held = db_lock_guard(*db_, "test::fold");
        auto folded = queries::fold_search_index_step(*held.guard, kSearchMergeStepPages);
        ASSERT_TRUE(folded && *folded);
    }
    ASSERT_GT(fold_inputs_left(), kSearchBigSegmentLeaves) << "the fold under way has no long steps left";

    const std::int64_t left = fold_inputs_left();
    for (int round = 0; round < 12; ++round) {
        write_tasks(1);
        merger_.tick();
    }
    EXPECT_EQ(fold_inputs_left(), left) << "a step of the fold was taken while writes came";
    for (int round = 0; round < 40; ++round) {
        write_tasks(1);
        merger_.tick();
        for (const auto& level : index_levels()) ASSERT_LE(level.segments.size(), kSearchPutOffMergeSegments);
    }

    settle_then_stay_quiet();
    for (const auto& level : index_levels()) EXPECT_EQ(level.merging, 0) << "a merge is still under way";
    std::size_t big = 0;
    for (const auto& level : index_levels()) {
        for (const auto& segment : level.segments) big += segment.leaves > kSearchBigSegmentLeaves ? 1 : 0;
    }
    EXPECT_EQ(big, 1u) << "the bulk write's segments were not folded into one";
}

}  // namespace
}  // namespace kestrune::db

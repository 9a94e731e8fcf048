// The index's shape: read from the structure record FTS5 itself writes, a record of another form
// read as unknown, and which shapes hold a bulk write's segments for the merger to fold.
#include "db/search_index_shape.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/spec_search.hpp"
#include "support/main_db.hpp"

namespace kestrune::db {
namespace {

TEST(SearchIndexShapeTest, TheLevelsAreReadFromTheRecordFts5Writes) {
    auto db = kestrune::testing::shared_migrated_main_db();
    auto held = db_lock_guard(*db, "test::shape");
    auto empty = queries::search_index_layout(*held.guard);
    ASSERT_TRUE(empty) << empty.error();
    auto none = read_search_index_levels(*empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(std::all_of(none->begin(), none->end(), [](const auto& level) { return level.segments.empty(); }));

    // Each commit of one entry adds a segment of one leaf to the lowest level (no write merges).
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queries::upsert_search_entry(*held.guard, "task", "t" + std::to_string(i), "Task", "a few words"));
    }
    auto layout = queries::search_index_layout(*held.guard);
    ASSERT_TRUE(layout) << layout.error();
    auto levels = read_search_index_levels(*layout);
    ASSERT_TRUE(levels);
    ASSERT_FALSE(levels->empty());
    ASSERT_EQ(levels->front().segments.size(), 3u);
    EXPECT_EQ(levels->front().merging, 0);
    for (const auto& segment : levels->front().segments) EXPECT_EQ(segment.leaves, 1);

    // Cut short, or in the later form a newer SQLite writes: unknown, never a guess.
    auto cut = *layout;
    cut.pop_back();
    EXPECT_FALSE(read_search_index_levels(cut));
    auto later = *layout;
    later.insert(later.begin() + 4, {'F', 'L', 'V', '2'});
    EXPECT_FALSE(read_search_index_levels(later));
}

SearchIndexLevel level_of(std::initializer_list<std::int64_t> leaves) {
    SearchIndexLevel level;
    std::int64_t id = 1;
    for (const auto count : leaves) level.segments.push_back({id++, count});
    return level;
}

TEST(SearchIndexShapeTest, ABulkWritesSegmentsOnALevelTheirWritesCouldNotFillAreToFold) {
    struct Case {
        const char* shape;
        std::vector<SearchIndexLevel> levels;
        bool fold;
    };
    const std::vector<Case> cases = {
        // The start's back-fill of 40,000 tasks, merged by the ordinary steps: on level 1.
        {"bulk segments on level 1", {level_of({7, 12, 1}), level_of({901, 614, 410})}, true},
        {"one bulk segment with a write beside it", {level_of({1}), level_of({898})}, true},
        {"one bulk segment alone", {{}, level_of({898})}, false},
        // Folded once, it sits on level 2: its level's writes still could not fill it.
        {"a folded bulk on level 2", {level_of({1}), {}, level_of({920})}, true},
        {"a folded bulk on level 3", {level_of({1, 1}), level_of({2}), level_of({30}), level_of({920})}, false},
        // Grown by writes of a record at a time, whatever their size: each level's segments hold
        // what its merges gathered, and the higher levels the bigger ones.
        {"grown by small writes", {level_of({1, 1, 1}), level_of({2, 2}), level_of({31, 30})}, false},
        // Records of more than a leaf each outgrow the bound, but not what lies above them: once
        // folded, the levels below fill as their merges make them.
        {"grown by big writes below a fold", {level_of({5, 5}), level_of({80, 80}), level_of({1280}), {}, level_of({50000})},
         false},
        // Under the floor a merge's steps are short wherever the segment sits; over it, a
        // rewrite sits below the folded bulk.
        {"a small import on level 0", {level_of({60, 1, 1})}, false},
        {"a rollback's rewrite below a fold", {level_of({93, 1, 1}), {}, {}, level_of({920})}, false},
        {"a small import on level 1", {level_of({1}), level_of({60})}, false},
        // An import beside an index grown by writes: bigger than the levels above it.
        {"an import below a grown index", {level_of({1}), level_of({900}), level_of({30}), level_of({400})}, true},
        {"empty", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(holds_bulk_to_fold(c.levels), c.fold) << c.shape;
}

SearchIndexLevel merging_level(std::int64_t merging, std::initializer_list<std::int64_t> leaves) {
    SearchIndexLevel level = level_of(leaves);
    level.merging = merging;
    return level;
}

SearchIndexLevel small_segments(std::size_t count) {
    SearchIndexLevel level;
    for (std::size_t i = 0; i < count; ++i) level.segments.push_back({static_cast<std::int64_t>(i + 1), 1});
    return level;
}

TEST(SearchIndexShapeTest, AMergeOverBigSegmentsWaitsForAQuietIndexUpToItsBound) {
    auto full_bulk_level = level_of({901, 614, 410});
    for (int i = 0; i < 13; ++i) full_bulk_level.segments.push_back({100 + i, 2});
    auto overfull_bulk_level = full_bulk_level;
    for (int i = 0; i < 16; ++i) overfull_bulk_level.segments.push_back({200 + i, 2});
    struct Case {
        const char* shape;
        std::vector<SearchIndexLevel> levels;
        bool waits;
    };
    const std::vector<Case> cases = {
        {"nothing to merge", {small_segments(15), level_of({901, 614, 410})}, false},
        {"a full level of small segments", {small_segments(16), level_of({920})}, false},
        {"a full level holding a bulk write", {small_segments(3), full_bulk_level}, true},
        {"that level at its bound", {small_segments(3), overfull_bulk_level}, false},
        {"a fold under way", {small_segments(3), merging_level(4, {97, 97, 72, 1}), level_of({20})}, true},
        // FTS5 takes the level below first once it holds more segments than the fold's inputs.
        {"a fold under way while the level below is full", {small_segments(16), merging_level(4, {97, 97, 72, 1})}, false},
        // A fold of more inputs than the level below holds comes first: the level below at its
        // count must not wait behind it.
        {"a fold holding up a full level", {small_segments(16), merging_level(20, {97, 97, 72, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
         false},
        {"a fold of small segments", {small_segments(2), merging_level(3, {30, 20, 1})}, false},
        // Its inputs trimmed by the steps so far: what is left of them together counts.
        {"a fold's leftovers", {small_segments(2), merging_level(3, {50, 40, 30})}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(merge_waits_for_quiet(c.levels), c.waits) << c.shape;
}

}  // namespace
}  // namespace kestrune::db

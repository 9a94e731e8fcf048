// Stamping events with their project: live entities, deleted ones traced through their history,
// entities that cannot be traced, and batches.
#include <gtest/gtest.h>

#include "history_fixture.hpp"
#include "services/history/spec_event_stamping.hpp"

namespace kestrune::services::history {
namespace {

using testing::HistoryDbs;

constexpr std::string_view kPlan =
    "INSERT INTO project (id, name, goal_statement) VALUES ('P1', 'one', 'g'), ('P2', 'two', 'g');"
    "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'P1', 'first', 0);"
    "INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'live task');";

TEST(SpecEventStamping, LiveEntitiesAndProjectKindsGetTheirProject) {
    HistoryDbs dbs;
    dbs.main_sql(kPlan);
    const auto task = dbs.event("task", "t1");
    const auto phase = dbs.event("phase", "ph1");
    const auto project = dbs.event("project", "P2");
    const auto constraint = dbs.event("constraint", "P1");
    ASSERT_TRUE(stamp_missing_projects(*dbs.main, *dbs.version));
    EXPECT_EQ(dbs.stamp_of(task), "P1");
    EXPECT_EQ(dbs.stamp_of(phase), "P1");
    EXPECT_EQ(dbs.stamp_of(project), "P2");
    EXPECT_EQ(dbs.stamp_of(constraint), "P1");
    EXPECT_EQ(dbs.stamp_cursor(), constraint);
}

TEST(SpecEventStamping, DeletedEntitiesAreTracedThroughTheirHistory) {
    HistoryDbs dbs;
    dbs.main_sql(kPlan);
    // A comment gone with its task; the task's deletion value names the project.
    dbs.event("task", "gone-task", "delete", R"({"id":"gone-task","phase_id":"gone-phase","project_id":"P2"})");
    const auto comment = dbs.event("task_comment", "c1", "create", R"({"id":"c1","task_id":"gone-task"})");
    // A comment of a deleted task whose value has no project: through the task's live phase.
    dbs.event("task", "t-of-ph1", "create", R"({"id":"t-of-ph1","phase_id":"ph1"})");
    const auto via_phase = dbs.event("task_comment", "c2", "delete", R"({"task_id":"t-of-ph1"})");
    // The value's own project wins over a project stamped on another of the entity's rows.
    const auto first = dbs.event("decision", "d1", "create", R"({"project_id":"P2"})");
    {
        auto conn = dbs.version->lock();
        ASSERT_TRUE((**conn)->execute("UPDATE spec_event SET project_id = 'P1' WHERE id = ?1", first));
    }
    const auto decision = dbs.event("decision", "d1", "delete", R"({"project_id":"P2"})");
    // Nothing to go by: stays unstamped, and the cursor passes it.
    const auto lost = dbs.event("hook", "h-lost", "delete", R"(["not an object"])");

    ASSERT_TRUE(stamp_missing_projects(*dbs.main, *dbs.version));
    EXPECT_EQ(dbs.stamp_of(comment), "P2");
    EXPECT_EQ(dbs.stamp_of(via_phase), "P1");
    EXPECT_EQ(dbs.stamp_of(decision), "P2");
    EXPECT_EQ(dbs.stamp_of(lost), std::nullopt);
    EXPECT_EQ(dbs.stamp_cursor(), lost);

    // A later run does not look at the lost row again, even once its project could be found.
    dbs.main_sql("INSERT INTO hook (id, project_id, name, trigger_event) VALUES ('h-lost', 'P1', 'h', 'e');");
    ASSERT_TRUE(stamp_missing_projects(*dbs.main, *dbs.version));
    EXPECT_EQ(dbs.stamp_of(lost), std::nullopt);
}

TEST(SpecEventStamping, RunsBatchesUntilNothingIsLeft) {
    HistoryDbs dbs;
    dbs.main_sql(kPlan);
    std::int64_t last = 0;
    for (int i = 0; i < 1200; ++i) last = dbs.event("task", "t1");
    ASSERT_TRUE(stamp_missing_projects(*dbs.main, *dbs.version));
    auto conn = dbs.version->lock();
    auto unstamped = (**conn)->query_value("SELECT count(*) FROM spec_event WHERE project_id IS NULL");
    ASSERT_TRUE(unstamped && *unstamped);
    EXPECT_EQ(std::get<std::int64_t>(**unstamped), 0);
    auto cursor = (**conn)->query_value("SELECT last_examined_id FROM spec_event_stamp_cursor");
    EXPECT_EQ(std::get<std::int64_t>(**cursor), last);
}

TEST(SpecEventStamping, PoisonedVersionLockEndsTheRun) {
    HistoryDbs dbs;
    dbs.event("project", "P1");
    try {
        auto held = dbs.version->lock();
        throw std::runtime_error("fail while holding");
    } catch (const std::runtime_error&) {
    }
    auto stamped = stamp_missing_projects(*dbs.main, *dbs.version);
    ASSERT_FALSE(stamped);
    EXPECT_EQ(stamped.error().to_string(), "lock poisoned: poisoned lock: another task failed inside");
}

TEST(SpecEventStamping, ParentsNamedByValues) {
    const std::map<std::string, std::string> value{{"task_id", "t"}, {"phase_id", "ph"}, {"source_node_id", "n"}};
    EXPECT_EQ(history_parent_of("task_comment", value), (EntityKey{"task", "t"}));
    EXPECT_EQ(history_parent_of("task_report", value), (EntityKey{"task", "t"}));
    EXPECT_EQ(history_parent_of("context_edge", value), (EntityKey{"context_node", "n"}));
    EXPECT_EQ(history_parent_of("task", value), (EntityKey{"phase", "ph"}));
    EXPECT_EQ(history_parent_of("phase", value), std::nullopt);
    EXPECT_EQ(history_parent_of("task", {}), std::nullopt);
}

}  // namespace
}  // namespace kestrune::services::history

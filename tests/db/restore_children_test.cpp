// The child rows of a restore: each table made to hold exactly the snapshot's rows, hooks with a
// control character in their action left out, edges written back with five columns.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/rollback/restore_children.hpp"
#include "db/restore_fixture.hpp"
#include "logging/log.hpp"

namespace kestrune::db::rollback {
namespace {

// Checks the step that puts child rows back from a snapshot, working on the main database the
// shared fixture provides. Most tests capture a snapshot, change the live rows or the snapshot
// itself, run the step through the transaction helper and compare table contents. The rule for
// hook actions and the function that clears tables are also called directly.
class RestoreChildrenTest : public testing::RestoreFixture {
protected:
    // Runs the step as the restore does: inside one transaction, rolled back on failure.
    Result<void> restore(const queries::ProjectState& state) {
        // BEGIN IMMEDIATE takes the write lock at once, so a database that is busy is reported
        // here, before the step has changed a row.
        if (auto begun = main_->execute_batch("BEGIN IMMEDIATE"); !begun) return begun;
        std::vector<std::string> written_nodes;
        auto done = restore_children(*main_, state, written_nodes);
        (void)main_->execute_batch(done ? "COMMIT" : "ROLLBACK");
        return done;
    }
};

TEST_F(RestoreChildrenTest, EveryChildTableHoldsExactlyTheSnapshotRows) {
    const auto snapshot = capture();
    // The edits cover the three ways live data can drift: rows added (d2, n3, m2), rows deleted
    // (h1, m1) and rows changed (d1, n1). d1 is also moved to project p2, so it has to be matched
    // by id and not by its current project.
    exec("INSERT INTO decision_log (id, project_id, decision, made_by) VALUES ('d2', 'p2', 'later', 'agent');"
         "DELETE FROM hook WHERE id = 'h1';"
         "UPDATE decision_log SET project_id = 'p2', decision = 'changed', created_at = 'x', forbids = '[\"a\"]' WHERE id = 'd1';"
         "UPDATE context_node SET content = 'rewritten' WHERE id = 'n1';"
         "INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES ('n3', 'p2', 'New', 'rule', 'project', 'c');"
         "DELETE FROM file_mapping WHERE id = 'm1';"
         "INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id) VALUES ('m2', 'p1', 'docs/**', 'n2');");
    ASSERT_TRUE(restore(snapshot));
    EXPECT_EQ(rows("SELECT id, project_id, task_id, decision, made_by, forbids, created_at FROM decision_log"),
              (std::vector<std::string>{"d1|p1|t1|use sqlite|user|[]|2026-01-01T00:00:04.000Z"}));
    EXPECT_EQ(rows("SELECT id, name, install_targets, active, system_origin FROM hook"),
              (std::vector<std::string>{"h1|guard|[\"claude\"]|1|0"}));
    EXPECT_EQ(rows("SELECT id, content FROM context_node ORDER BY id"),
              (std::vector<std::string>{"n1|zebracrossing storage", "n2|api content"}));
    EXPECT_EQ(rows("SELECT id, glob_pattern, context_node_id FROM file_mapping"),
              (std::vector<std::string>{"m1|src/**|n1"}));
}

TEST_F(RestoreChildrenTest, AnEmptySnapshotEmptiesEveryChildTableOfEveryProject) {
    // This row belongs to another project, so clearing only one project's rows would leave it
    // behind.
    exec("INSERT INTO decision_log (id, project_id, decision, made_by) VALUES ('d2', 'p2', 'other project', 'agent');");
    queries::ProjectState empty;
    ASSERT_TRUE(restore(empty));
    for (const char* table : {"decision_log", "hook", "context_node", "context_edge", "file_mapping"}) {
        EXPECT_EQ(rows(std::string("SELECT count(*) FROM ") + table), (std::vector<std::string>{"0"})) << table;
    }
}

TEST_F(RestoreChildrenTest, ARecreatedEdgeTakesTheDefaultsAndASurvivingOneKeepsItsOwn) {
    auto snapshot = capture();
    ASSERT_EQ(snapshot.context_edges.size(), 1u);
    // A second edge that is gone by the time of the restore.
    auto gone = snapshot.context_edges[0];
    // e2 runs from n2 to n1, against the direction of e1. It exists only in the snapshot, so the
    // restore has to insert it, while e1 is updated in place.
    gone.id = "e2";
    gone.source_node_id = "n2";
    gone.target_node_id = "n1";
    snapshot.context_edges.push_back(gone);
    exec("UPDATE context_edge SET origin = 'quorbcoder', confidence = 0.9, relationship = 'related_to' WHERE id = 'e1';");
    ASSERT_TRUE(restore(snapshot));
    // For e1 the relationship goes back to depends_on, but origin and confidence keep the live
    // values set above, because the write does not cover those columns. e2 had no row to keep them
    // from and takes the table's defaults. A dash stands for NULL.
    EXPECT_EQ(rows("SELECT id, relationship, origin, confidence, last_verified_at, signals_json FROM context_edge ORDER BY id"),
              (std::vector<std::string>{"e1|depends_on|quorbcoder|0.9|2026-01-01T00:00:09.000Z|{\"shared\":1}",
                                        "e2|depends_on|manual|-|-|{}"}));
}

TEST_F(RestoreChildrenTest, AnIdListedTwiceLeavesTheLaterRecord) {
    auto snapshot = capture();
    auto later = snapshot.decisions[0];
    later.decision = "the later copy";
    // Clearing the task shows that the later record replaces the whole row: the task of the first
    // copy must not survive in it.
    later.task_id.reset();
    snapshot.decisions.push_back(later);
    auto later_hook = snapshot.hooks[0];
    later_hook.name = "later hook";
    later_hook.install_targets = {};
    snapshot.hooks.push_back(later_hook);
    // A still later copy that fails the action rule does not count.
    auto skipped = later_hook;
    // The rejected copy is passed over before duplicates are settled, so h1 keeps the last valid
    // record and is neither overwritten nor removed.
    skipped.name = "skipped";
    skipped.action = "warn\nrm -rf";
    snapshot.hooks.push_back(skipped);
    ASSERT_TRUE(restore(snapshot));
    EXPECT_EQ(rows("SELECT id, decision, task_id FROM decision_log"), (std::vector<std::string>{"d1|the later copy|-"}));
    EXPECT_EQ(rows("SELECT id, name, install_targets FROM hook"), (std::vector<std::string>{"h1|later hook|[]"}));
}

TEST(HookActionRuleTest, ControlCharactersOtherThanTabAreRefused) {
    struct Case {
        // A std::string and not a char pointer, so that the case with a NUL byte keeps its full
        // length of four instead of ending at the NUL.
        std::string action;
        bool refused;
    };
    // Refused are the characters below 0x20 except tab, 0x7f, and U+0080 to U+009F, which UTF-8
    // writes as C2 80 to C2 9F. C2 A0 is the first character past that range. The emoji contains
    // the bytes 9F and 80 yet passes, so the rule must look at whole characters and not at single
    // bytes.
    const Case cases[] = {
        {"warn", false},
        {"col\tumns", false},
        {std::string("nul\0", 4), true},
        {"\x08", true},
        {"line\nfeed", true},
        {"carriage\rreturn", true},
        {"\x1f", true},
        {"del\x7f", true},
        {"c1 \xc2\x80", true},
        {"c1 \xc2\x9f", true},
        {"nbsp \xc2\xa0", false},
        {"e acute \xc3\xa9", false},
        {"emoji \xf0\x9f\x98\x80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(has_invalid_control_char(c.action), c.refused) << c.action;
}

TEST_F(RestoreChildrenTest, AHookWithALineFeedIsSkippedWithAWarningAndItsRowDeleted) {
    auto snapshot = capture();
    // h1 still has a live row. Once its record is skipped it no longer counts as part of the
    // snapshot, so that row is deleted and not left with its old action.
    snapshot.hooks[0].action = "warn\nthen run";
    auto tabbed = snapshot.hooks[0];
    tabbed.id = "h2";
    tabbed.action = "warn\tfine";
    snapshot.hooks.push_back(tabbed);
    // Created before the restore, so that the warning is logged while the capture is listening.
    logging::Capture logs;
    ASSERT_TRUE(restore(snapshot));
    EXPECT_EQ(rows("SELECT id, action FROM hook"), (std::vector<std::string>{"h2|warn\tfine"}));
    const auto warned = logs.find("rollback: skipping hook with invalid control char in action");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, logging::Level::Warn);
    EXPECT_EQ(warned[0].target, "kestrune_lib::db::rollback::children");
    EXPECT_EQ(std::get<std::string>(*logging::find_field(warned[0], "hook_id")), "h1");
    EXPECT_EQ(std::get<std::string>(*logging::find_field(warned[0], "project_id")), "p1");
}

TEST_F(RestoreChildrenTest, ARowNamingAParentTheSnapshotLacksFailsOnTheForeignKey) {
    auto snapshot = capture();
    // The missing parent is caught by the table's foreign key. The error comes back through the
    // helper, which rolls the transaction back.
    snapshot.decisions[0].task_id = "no-such-task";
    const auto failed = restore(snapshot);
    ASSERT_FALSE(failed);
    ASSERT_NE(failed.error().database(), nullptr) << failed.error();
    EXPECT_EQ(failed.error().database()->code, 19);  // SQLITE_CONSTRAINT
}

TEST_F(RestoreChildrenTest, OnlyTheRestoredTablesCanBeCleared) {
    const auto refused = delete_rows_not_in(*main_, "sync_state", {});
    ASSERT_FALSE(refused);
    // The kind is Internal and not Database, so the refusal comes from the function's own check of
    // the table name and not from SQLite.
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Internal);
}

}  // namespace
}  // namespace kestrune::db::rollback

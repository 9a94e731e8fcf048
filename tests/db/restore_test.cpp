// Restoring a whole snapshot: projects, phases and tasks around the child rows, the active
// tickets, the search index, the restore events after the commit, the shared-project guard, and
// all-or-nothing on failure.
#include <gtest/gtest.h>

#include <functional>

#include "db/connection.hpp"
#include "db/queries/spec_snapshot_state.hpp"
#include "db/restore_fixture.hpp"
#include "db/queries/spec_snapshots.hpp"
#include "db/rollback/restore.hpp"
#include "db/rollback/snapshot_read.hpp"
#include "db/schema/foreign_steps.hpp"
#include "services/snapshots/spec_snapshot_body.hpp"

namespace kestrune::db::rollback {
namespace {

// Must equal the id of the spec_snapshot row the fixture inserts, and is the 7 at the end of the
// expected event rows.
constexpr std::int64_t kSnapshotId = 7;

// For tests that hand a captured or edited state straight to restore_state, with no stored body in
// between. They check result and committed separately, because a restore can commit the main
// database and still fail while it writes the events.
class RestoreTest : public testing::RestoreFixture {
protected:
    RestoreOutcome restore(const queries::ProjectState& state) {
        return restore_state(*main_, *version_, state, kSnapshotId);
    }
    // Everything a restore may touch, for "nothing changed".
    std::vector<std::string> everything() {
        std::vector<std::string> out;
        // The queries are sorted, so two calls on unchanged tables give equal lists. The
        // comparison covers just the columns named here, and the history table by its row count.
        for (const char* sql : {"SELECT id, name, mcp_token, owner_id, active_task_id, updated_at, drift_threshold FROM project ORDER BY id",
                                "SELECT id, project_id, name, status FROM phase ORDER BY id",
                                "SELECT id, phase_id, name, assignee_user_id FROM task ORDER BY id",
                                "SELECT id, decision FROM decision_log ORDER BY id", "SELECT id, action FROM hook ORDER BY id",
                                "SELECT id, content FROM context_node ORDER BY id", "SELECT id FROM context_edge ORDER BY id",
                                "SELECT id FROM file_mapping ORDER BY id", "SELECT count(*) FROM active_ticket_history"}) {
            for (auto& row : rows(sql)) out.push_back(std::move(row));
        }
        return out;
    }
};

// The snapshot holds p1 and p2. Afterwards p1 is deleted and p3 added, so one restore has to
// insert a project and remove another.
TEST_F(RestoreTest, AProjectCreatedAfterwardsGoesAndOneDeletedSinceComesBackWithItsTokenAndOwner) {
    const auto snapshot = capture();
    // p3 gets a phase, a task and a node of its own, so that the restore has a whole tree to
    // remove and not a lone project row.
    exec("DELETE FROM project WHERE id = 'p1';"
         "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('p3', 'Later', '', 'tok3');"
         "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph3', 'p3', 'x', 1);"
         "INSERT INTO task (id, phase_id, name) VALUES ('t3', 'ph3', 'later task');"
         "INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES ('n3', 'p3', 'n', 'rule', 'project', 'c');");
    const auto outcome = restore(snapshot);
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_TRUE(outcome.committed);
    // The order of ids proves both halves at once: p3 is gone and p1 is back beside the untouched
    // p2.
    EXPECT_EQ(rows("SELECT id FROM project ORDER BY id"), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(rows("SELECT count(*) FROM phase WHERE id = 'ph3' UNION ALL SELECT count(*) FROM task WHERE id = 't3' "
                   "UNION ALL SELECT count(*) FROM context_node WHERE id = 'n3'"),
              (std::vector<std::string>{"0", "0", "0"}));
    // Re-inserted: the snapshot's token and owner, the settings' defaults, then its active task.
    EXPECT_EQ(rows("SELECT name, mcp_token, owner_id, drift_threshold, report_hook_enabled, active_task_id, created_at "
                   "FROM project WHERE id = 'p1'"),
              (std::vector<std::string>{"Alpha|tok1|owner1|medium|1|t1|2026-01-01T00:00:00.000Z"}));
    // Both tasks went with p1 and were inserted again, and a re-inserted task has no assignee:
    // alice and bob read as NULL. A task that was still there keeps its assignee, as the next test
    // shows.
    EXPECT_EQ(rows("SELECT id, assignee_user_id FROM task ORDER BY id"), (std::vector<std::string>{"t1|-", "t2|-"}));
    // UNION ALL keeps both counts. A plain UNION would merge the two equal rows into a single "1".
    EXPECT_EQ(rows("SELECT count(*) FROM decision_log UNION ALL SELECT count(*) FROM context_edge"),
              (std::vector<std::string>{"1", "1"}));
    // The events follow the projects of the snapshot, one for p1 and one for p2. The removed p3
    // gets none.
    EXPECT_EQ(events(), (std::vector<std::string>{"project|p1|restore|system|rollback|7",
                                                  "project|p2|restore|system|rollback|7"}));
}

// p1 and t1 still exist here, so the restore updates their rows in place. Columns it does not
// write keep the later value, the others go back to the snapshot's.
TEST_F(RestoreTest, AKeptProjectKeepsTokenOwnerAndSettingsAndAKeptTaskItsAssignee) {
    const auto snapshot = capture();
    exec("UPDATE project SET name = 'Renamed', mcp_token = 'rotated', owner_id = 'owner2', drift_threshold = 'low', "
         "report_hook_enabled = 0, updated_at = '2026-06-01T00:00:00.000Z' WHERE id = 'p1';"
         "UPDATE task SET name = 'Renamed task', assignee_user_id = 'carol', status = 'done' WHERE id = 't1';");
    ASSERT_TRUE(restore(snapshot).result);
    // Name, report_hook_enabled and updated_at return to the snapshot: 'Renamed' becomes Alpha and
    // 0 becomes 1. The rotated token, owner2 and the threshold 'low' stay, so report_hook_enabled
    // does not count among the kept settings.
    EXPECT_EQ(rows("SELECT name, mcp_token, owner_id, drift_threshold, report_hook_enabled, updated_at FROM project "
                   "WHERE id = 'p1'"),
              (std::vector<std::string>{"Alpha|rotated|owner2|low|1|2026-01-01T00:00:00.000Z"}));
    // Name and status come from the snapshot, while carol, assigned after it, stays.
    EXPECT_EQ(rows("SELECT name, status, assignee_user_id FROM task WHERE id = 't1'"),
              (std::vector<std::string>{"First task|pending|carol"}));
    // The active task did not change: no history row, and the snapshot's `updated_at` stands.
    EXPECT_EQ(rows("SELECT count(*) FROM active_ticket_history"), (std::vector<std::string>{"0"}));
}

TEST_F(RestoreTest, AChangedActiveTaskIsSetWithOneHistoryRow) {
    const auto snapshot = capture();
    // This direct UPDATE writes no history row, so the single row expected below comes from the
    // restore.
    exec("UPDATE project SET active_task_id = 't2' WHERE id = 'p1';");
    ASSERT_TRUE(restore(snapshot).result);
    // The timestamps compare as text. The snapshot's value begins with 2026-01-01 and would give
    // 0, so the 1 shows that setting the active task wrote a newer time over it.
    EXPECT_EQ(rows("SELECT active_task_id, updated_at > '2026-01-02' FROM project WHERE id = 'p1'"),
              (std::vector<std::string>{"t1|1"}));
    EXPECT_EQ(rows("SELECT project_id, task_id FROM active_ticket_history"), (std::vector<std::string>{"p1|t1"}));
}

// The snapshot knows t2 under ph1 and has no ph9. Removing ph9 takes t2 along, so t2 is inserted
// again instead of updated, and what hung on the old row is lost.
TEST_F(RestoreTest, ATaskMovedIntoANewPhaseComesBackWithoutItsComments) {
    const auto snapshot = capture();
    exec("INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph9', 'p1', 'New', 2);"
         "UPDATE task SET phase_id = 'ph9' WHERE id = 't2';"
         "INSERT INTO task_comment (id, task_id, author_kind, body) VALUES ('c1', 't2', 'human', 'hello');");
    ASSERT_TRUE(restore(snapshot).result);
    // The assignees tell the two paths apart: t1 was kept and still has alice, t2 was inserted
    // again and has none.
    EXPECT_EQ(rows("SELECT id, phase_id, assignee_user_id FROM task ORDER BY id"),
              (std::vector<std::string>{"t1|ph1|alice", "t2|ph1|-"}));
    EXPECT_EQ(rows("SELECT count(*) FROM task_comment"), (std::vector<std::string>{"0"}));
}

TEST_F(RestoreTest, TheSearchIndexHoldsTheRestoredContent) {
    const auto snapshot = capture();
    exec("UPDATE context_node SET content = 'overwritten words' WHERE id = 'n1';");
    // Emptying the entries after the edit means that the hit on 'zebracrossing' has to come from
    // what the restore writes, not from an entry left over from the seed.
    ASSERT_TRUE(main_->execute_batch("DELETE FROM specs_entry;"));
    ASSERT_TRUE(restore(snapshot).result);
    EXPECT_EQ(rows("SELECT entity_type, entity_id FROM specs_fts WHERE specs_fts MATCH 'zebracrossing'"),
              (std::vector<std::string>{"context_node|n1"}));
    EXPECT_EQ(rows("SELECT count(*) FROM specs_fts WHERE specs_fts MATCH 'overwritten'"), (std::vector<std::string>{"0"}));
}

TEST_F(RestoreTest, TheSearchIndexEndsAsAWholeRebuildWouldLeaveIt) {
    // Only the rows a restore writes get their entries rebuilt: an index current before the
    // restore must end exactly as rebuilding it whole would.
    const auto reindex_all = [&] {
        // The lambda returns void, as ASSERT_TRUE requires. p1 and p2 are the seed's two projects,
        // and the test adds no third, so this loop covers the whole index.
        for (const char* project : {"p1", "p2"}) ASSERT_TRUE(schema::reindex_project_search(*main_, project));
    };
    // Sorting by type and id makes the two readings comparable whatever order the entries were
    // written in.
    const std::string entries = "SELECT entity_type, entity_id, name, content FROM specs_fts ORDER BY 1, 2";
    reindex_all();
    const auto snapshot = capture();
    // The edits reach every kind of change the index has to follow: a task rewritten, one deleted
    // and one added, and new text in a node, a phase and a project.
    exec("UPDATE task SET spec = 'rewritten later' WHERE id = 't1';"
         "DELETE FROM task WHERE id = 't2';"
         "INSERT INTO task (id, phase_id, name, spec) VALUES ('t3', 'ph1', 'Added later', 'gone after');"
         "UPDATE context_node SET content = 'overwritten words' WHERE id = 'n1';"
         "UPDATE phase SET description = 'phase words' WHERE id = 'ph1';"
         "UPDATE project SET goal_statement = 'project words' WHERE id = 'p2';");
    // The index is brought up to date with the edits first, so it really holds the later words and
    // the restore has to replace or remove their entries.
    reindex_all();
    ASSERT_TRUE(restore(snapshot).result);
    // Has to be read before the rebuild below, which would otherwise hide an entry the restore
    // left stale.
    const auto restored = rows(entries);
    reindex_all();
    EXPECT_EQ(restored, rows(entries));
    // The comparison alone would also pass if the tables themselves still held the later text.
    // These words come from the edits and not from the seed, so a count of 0 shows that neither
    // the changed rows nor the added t3 left an entry.
    EXPECT_EQ(rows("SELECT count(*) FROM specs_fts WHERE specs_fts MATCH 'rewritten OR later OR overwritten OR words'"),
              (std::vector<std::string>{"0"}));
}

// An empty state is a valid one and means "no projects", so both seeded projects go with their
// records and the restore succeeds. With no project in the snapshot there is no event to write.
TEST_F(RestoreTest, AnEmptySnapshotDeletesEveryProjectAndWritesNoEvent) {
    const auto outcome = restore(queries::ProjectState{});
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(rows("SELECT count(*) FROM project UNION ALL SELECT count(*) FROM task UNION ALL "
                   "SELECT count(*) FROM context_node"),
              (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_TRUE(events().empty());
}

TEST_F(RestoreTest, AnOldSnapshotWithoutTokensGivesARecreatedProjectAFreshOne) {
    auto snapshot = capture();
    // An empty token stands for a body that carried none. It is cleared for both projects, so that
    // the kept p1 and the re-created p2 can be compared.
    for (auto& project : snapshot.projects) project.mcp_token.clear();
    exec("DELETE FROM project WHERE id = 'p2';");
    ASSERT_TRUE(restore(snapshot).result);
    // p1 was kept, and its length 4 is that of 'tok1': the empty token did not overwrite it. p2
    // was inserted again and got a generated token of 64 characters, which is not the old 'tok2'.
    const auto tokens = rows("SELECT id, length(mcp_token), mcp_token = 'tok2' FROM project ORDER BY id");
    EXPECT_EQ(tokens, (std::vector<std::string>{"p1|4|0", "p2|64|0"}));
}

// Any failure between BEGIN and COMMIT leaves the main database and the history as they were.
TEST_F(RestoreTest, AFailureAnywhereRestoresNothing) {
    // A name for the failure messages and an edit that spoils one record of the captured state.
    struct Case {
        const char* name;
        std::function<void(queries::ProjectState&)> spoil;
    };
    // The spoiled records belong to different lists, so the restore breaks off at different steps
    // after writing different amounts. The indexes rely on the seed: tasks[1] needs two tasks, the
    // other lists one record.
    const Case cases[] = {
        {"active task missing from the snapshot", [](auto& s) { s.projects[0].active_task_id = "no-such-task"; }},
        {"phase status outside the list", [](auto& s) { s.phases[0].status = "archived"; }},
        {"decision naming a missing task", [](auto& s) { s.decisions[0].task_id = "no-such-task"; }},
        {"edge relationship outside the list", [](auto& s) { s.context_edges[0].relationship = "owns"; }},
        {"task of a missing phase", [](auto& s) { s.tasks[1].phase_id = "no-such-phase"; }},
    };
    // The cases share one main database, which works because a failed restore leaves it as it was.
    // From the second round on, the snapshot therefore already contains p4 and the changed node.
    for (const Case& c : cases) {
        auto snapshot = capture();
        c.spoil(snapshot);
        // OR IGNORE is needed from the second round on, when p4 is already there. In the first
        // round p4 is unknown to the snapshot, so the restore also has a project to delete before
        // it fails.
        exec("UPDATE context_node SET content = 'changed since' WHERE id = 'n1';"
             "INSERT OR IGNORE INTO project (id, name, goal_statement) VALUES ('p4', 'Since', '');");
        // Taken after the edits and right before the restore, so the later comparison sees the
        // work of the restore alone.
        const auto before = everything();
        const auto outcome = restore(snapshot);
        ASSERT_FALSE(outcome.result) << c.name;
        EXPECT_FALSE(outcome.committed) << c.name;
        // A database error shows that a statement was refused while the restore was writing. A
        // check made before the first write would give another kind and leave the undoing
        // untested.
        ASSERT_NE(outcome.result.error().database(), nullptr) << c.name << ": " << outcome.result.error();
        EXPECT_EQ(everything(), before) << c.name;
        EXPECT_TRUE(events().empty()) << c.name;
        // The connection is out of the transaction: the next write stands on its own.
        EXPECT_TRUE(main_->execute_batch("BEGIN IMMEDIATE; ROLLBACK;")) << c.name;
    }
}

// The main database is committed before the events are written, so an event that fails cannot undo
// the restore. The outcome then has committed true beside a failed result.
TEST_F(RestoreTest, AFailingSecondEventLeavesTheDatabaseRestoredAndTheFirstEventWritten) {
    exec("INSERT INTO project (id, name, goal_statement) VALUES ('p3', 'Gamma', '');");
    const auto snapshot = capture();
    // Three projects put one after the refused p2, so the test can also tell whether writing goes
    // on past the failure.
    ASSERT_EQ(snapshot.projects.size(), 3u);
    // A TEMP trigger belongs to the connection that made it, and the restore writes its events
    // through this same connection. ABORT undoes the refused INSERT alone, so the event of p1
    // written before it stays.
    ASSERT_TRUE(version_->execute_batch(
        "CREATE TEMP TRIGGER refuse_second BEFORE INSERT ON spec_event WHEN NEW.entity_id = 'p2' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;"));
    exec("UPDATE project SET name = 'changed' WHERE id = 'p3';");
    const auto outcome = restore(snapshot);
    ASSERT_FALSE(outcome.result);
    EXPECT_TRUE(outcome.committed);
    // The name is back to Gamma although the result is an error: the restore of p3 was committed
    // before its event was due.
    EXPECT_EQ(rows("SELECT name FROM project WHERE id = 'p3'"), (std::vector<std::string>{"Gamma"}));
    // Writing stops at the first refused event. p1 has its row, p2 was refused, and p3 gets none
    // although the trigger would have let it pass.
    EXPECT_EQ(events(), (std::vector<std::string>{"project|p1|restore|system|rollback|7"}));
}

// A project counts as shared when sync_state has a row for it. For such a project the restore may
// go ahead if it would change nothing there; otherwise the whole restore is refused, the unshared
// projects included.
TEST_F(RestoreTest, ASharedProjectThatWouldChangeRefusesTheWholeRestore) {
    struct Case {
        const char* name;
        const char* change;  // on the main database after the snapshot
        bool refused;
    };
    // The refused cases change something the restore would write back, by an edit, an addition or
    // a deletion. The allowed ones change columns the restore leaves as they are, or touch p2,
    // which is not shared.
    const Case cases[] = {
        {"node content", "UPDATE context_node SET content = 'x' WHERE id = 'n1'", true},
        {"new decision", "INSERT INTO decision_log (id, project_id, decision, made_by) VALUES ('d9', 'p1', 'x', 'user')", true},
        {"edge relationship", "UPDATE context_edge SET relationship = 'related_to' WHERE id = 'e1'", true},
        {"task status", "UPDATE task SET status = 'done' WHERE id = 't2'", true},
        {"active task", "UPDATE project SET active_task_id = 't2' WHERE id = 'p1'", true},
        {"project deleted", "DELETE FROM project WHERE id = 'p1'", true},
        // What the restore leaves alone is no change.
        {"assignee", "UPDATE task SET assignee_user_id = 'dave' WHERE id = 't1'", false},
        {"token and settings", "UPDATE project SET mcp_token = 'new', drift_threshold = 'low' WHERE id = 'p1'", false},
        {"edge origin", "UPDATE context_edge SET origin = 'manual', signals_json = '{}' WHERE id = 'e1'", false},
        {"unshared project", "UPDATE project SET name = 'Beta 2' WHERE id = 'p2'", false},
    };
    for (const Case& c : cases) {
        // A new database for each case, since an allowed restore writes to it and a refused one
        // leaves the case's own change behind.
        fresh_main_db();
        const auto snapshot = capture();
        // p1 becomes shared after the snapshot was taken, so the guard has to go by the sync_state
        // of the database as it is now.
        exec("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('p1', 'c1', 'o1');");
        exec(c.change);
        const auto before = everything();
        const auto outcome = restore(snapshot);
        if (c.refused) {
            ASSERT_FALSE(outcome.result) << c.name;
            // Conflict, and not a database error, shows that the guard refused the restore itself
            // and did not run into a failing statement.
            EXPECT_EQ(outcome.result.error().kind(), AppError::Kind::Conflict) << c.name;
            EXPECT_EQ(outcome.result.error().to_string(), "rollback would change shared project p1") << c.name;
            EXPECT_EQ(everything(), before) << c.name;
        } else {
            EXPECT_TRUE(outcome.result) << c.name << ": " << outcome.result.error();
        }
    }
}

TEST_F(RestoreTest, ASharedProjectOnOneSideOnlyCountsAsAChange) {
    // Shared, absent now, present in the snapshot: the restore would re-create it.
    const auto snapshot = capture();
    // The sharing row goes in while p2 still exists and outlives the project. That leaves the
    // guard a shared id with no project behind it, which it has to find by comparing with the
    // snapshot.
    exec("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('p2', 'c2', 'o1');"
         "DELETE FROM project WHERE id = 'p2';");
    auto outcome = restore(snapshot);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().to_string(), "rollback would change shared project p2");
    // The refusal came before p2 was inserted again.
    EXPECT_EQ(rows("SELECT count(*) FROM project WHERE id = 'p2'"), (std::vector<std::string>{"0"}));
}

// The stored road: the snapshot row is loaded and its body read before anything is written.
class RestoreSnapshotTest : public testing::RestoreFixture {
protected:
    // Takes the body as it is, so a test can also store text that cannot be read back. ASSERT
    // macros do not work in a function with a return value, hence EXPECT and the id -1 after a
    // failure.
    std::int64_t store(const std::string& body) {
        auto id = queries::insert_spec_snapshot(*version_, body, "manual", std::nullopt);
        EXPECT_TRUE(id) << id.error();
        return id ? *id : -1;
    }
    // Writes the state as the stored JSON text and passes it to the overload above.
    std::int64_t store(const queries::ProjectState& state) {
        std::string body;
        services::snapshots::serialize_spec_snapshot_body(state, body);
        return store(body);
    }
    // As the rollback goes: the row loaded, its body read, then the records restored.
    Result<void> restore_stored(std::int64_t id) {
        // An unknown id ends here and an unreadable body at the next check. Both return before
        // restore_state is called, so neither can leave a partly written database.
        auto snapshot = queries::load_spec_snapshot(*version_, id);
        if (!snapshot) return fail(std::move(snapshot.error()));
        auto state = read_snapshot_state(snapshot->project_state);
        if (!state) return fail(std::move(state.error()));
        // Passes on the result alone. A caller cannot tell a failure before the commit from one
        // after it, which the tests below do not need.
        return restore_state(*main_, *version_, *state, id).result;
    }
};

TEST_F(RestoreSnapshotTest, AStoredSnapshotIsReadAndRestored) {
    // The id is the one the insert returned. The fixture's own row already holds 7, so the
    // expected events are built from this id and not from kSnapshotId.
    const std::int64_t id = store(capture());
    exec("UPDATE context_node SET content = 'changed' WHERE id = 'n1'; DELETE FROM hook;");
    ASSERT_TRUE(restore_stored(id));
    // One value for each kind of repair: the node's text was overwritten and is updated, the hook
    // was deleted and is inserted again.
    EXPECT_EQ(rows("SELECT content FROM context_node WHERE id = 'n1' UNION ALL SELECT name FROM hook"),
              (std::vector<std::string>{"zebracrossing storage", "guard"}));
    const std::string at = std::to_string(id);
    EXPECT_EQ(events(), (std::vector<std::string>{"project|p1|restore|system|rollback|" + at,
                                                  "project|p2|restore|system|rollback|" + at}));
}

TEST_F(RestoreSnapshotTest, AnUnknownIdOrAnUnreadableBodyWritesNothing) {
    exec("UPDATE context_node SET content = 'changed' WHERE id = 'n1';");
    std::string body;
    services::snapshots::serialize_spec_snapshot_body(capture(), body);
    // Cuts the body at the comma before its last member. With the closing brace added back it is
    // well-formed JSON that lacks one list, so the reader has to refuse it for its content and not
    // for its syntax.
    const auto cut = body.find(",\"file_mappings\"");
    ASSERT_NE(cut, std::string::npos);
    const std::int64_t unreadable = store(body.substr(0, cut) + "}");
    // A second change after the capture: the stored body holds 'changed', so if anything of it
    // were written the node would no longer read 'changed again'.
    exec("UPDATE context_node SET content = 'changed again' WHERE id = 'n1';");

    // The table holds the fixture's row 7 and the one just stored, so 999 names no snapshot.
    const auto unknown = restore_stored(999);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(unknown.error().to_string(), "snapshot not found: 999");

    const auto refused = restore_stored(unreadable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Serialization);
    // rfind with position 0 tests whether the text starts with the phrase. The column is left out
    // of the comparison because it depends on the length of the captured body.
    EXPECT_EQ(refused.error().payload_text().rfind("missing field `file_mappings` at line 1 column ", 0), 0u)
        << refused.error();

    EXPECT_EQ(rows("SELECT content FROM context_node WHERE id = 'n1'"), (std::vector<std::string>{"changed again"}));
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace kestrune::db::rollback

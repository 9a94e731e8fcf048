// Operations from other members' devices, applied as the engine applies them: the received change
// always wins and what it overwrote is kept as a conflict; content that reaches outside the
// operation's project, or that the tables refuse, fails as content (the engine keeps it as one
// integrity conflict and goes on) and changes nothing; only database failures stop the stream.
#include "sync/received.hpp"
#include "sync_fixture.hpp"

namespace kestrune::sync {
namespace {

using nlohmann::json;

// The two helpers split the results a test can expect: apply() for operations that must go
// through, refusal() for those that must fail as content. Both pass true as the last argument, as
// does the test that calls apply_local_op itself.
class ReceivedTest : public testing::SyncDbTest {
protected:
    std::optional<ApplyOutcome> apply(const LocalOp& op) {
        // A failure is reported here with its text and turned into nullopt, which compares unequal
        // to any ApplyOutcome. Callers can therefore compare the result directly, and those that
        // ignore it still fail the test on an error.
        auto outcome = apply_local_op(context(), op, true);
        EXPECT_TRUE(outcome) << outcome.error();
        if (!outcome) return std::nullopt;
        return *outcome;
    }
    // The failure of an operation whose content the apply refuses.
    std::string refusal(const LocalOp& op) {
        // The word "applied" matches none of the failure texts the tests expect, so an operation
        // that goes through by mistake fails in the caller's comparison. A failure that is not
        // content is reported here, before its text is returned.
        auto outcome = apply_local_op(context(), op, true);
        if (outcome) return "applied";
        EXPECT_TRUE(is_content_failure(outcome.error())) << outcome.error();
        return outcome.error().to_string();
    }
    std::string recorded_seq(const std::string& op_id) {
        return text("SELECT seq FROM sync_op WHERE op_id = '" + op_id + "'");
    }
    // A null base stays in the payload as a JSON null, which the apply treats as "the sender gave
    // no base" and not as an empty one.
    LocalOp task_update(std::string op_id, json base, json patch, std::string task = "T1") {
        return received(std::move(op_id), OpKind::Update, "task", std::move(task), json{{"base", base}, {"patch", patch}});
    }
};

TEST_F(ReceivedTest, AnOverwrittenLocalChangeBecomesAFieldConflict) {
    // This write bypasses the operation log, so the row holds in_progress with no operation behind
    // it. It differs both from the sender's base (review) and from the new value (done), and that
    // is what makes it a lost local change.
    exec("UPDATE task SET status = 'in_progress' WHERE id = 'T1'");
    const LocalOp op = task_update("r1", json{{"status", "review"}, {"name", "First"}}, json{{"status", "done"}, {"name", "First"}});
    EXPECT_EQ(apply(op), ApplyOutcome::Applied);
    // The row takes the operation's own creation time, not the time of applying.
    EXPECT_EQ(text("SELECT status || '|' || updated_at FROM task WHERE id = 'T1'"), "done|" + op.created_at);
    // The fields after the column name come in pairs: the value that lost and the value that
    // stands, then the side that lost and the side that stands, and last the state. Here
    // in_progress (local) lost to done (user). A delete conflict uses the same order with the
    // sides swapped, because there the local deletion stands.
    EXPECT_EQ(conflicts(), (std::vector<std::string>{"field|task|T1|status|in_progress|done|local|user|pending"}))
        << "the unchanged name records nothing";
    EXPECT_EQ(recorded_seq("r1"), std::to_string(*op.seq));
    EXPECT_EQ(text("SELECT active_task_id FROM project WHERE id = 'P'"), "NULL") << "received moves leave the active task";
}

TEST_F(ReceivedTest, FieldConflictsFollowTheSendersBase) {
    struct Case {
        const char* name;
        json base;
        json patch;
        std::vector<std::string> conflicts;
    };
    // A column conflicts when the value here differs from the sender's base and also from the
    // patched value. Name "First" against base "First" is no conflict; against base "Old" it would
    // be, but the patch brings "First" too. Without a base, a value that is not null counts as
    // different: name conflicts, the null assignee does not. The base 1.0 does not match the
    // stored integer 1, so that case records a conflict.
    const Case cases[] = {
        {"base equals the row here", json{{"name", "First"}}, json{{"name", "Renamed"}}, {}},
        {"no base: every patched column not null here", nullptr, json{{"name", "Renamed"}, {"assignee_user_id", "u2"}},
         {"field|task|T1|name|First|Renamed|local|user|pending"}},
        // Both sides hold the same value: nothing was lost.
        {"same new value on both sides", json{{"name", "Old"}}, json{{"name", "First"}}, {}},
        {"a float base against the integer here", json{{"task_order", 1.0}}, json{{"task_order", 5}},
         {"field|task|T1|task_order|1|5|local|user|pending"}},
        {"members that are not columns", json::object(), json{{"colour", "red"}}, {}},
    };
    int n = 0;
    LocalOp applied;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The values here as this member wrote them before the project was shared (no operation).
        exec("DELETE FROM sync_conflict; DELETE FROM sync_op; "
             "UPDATE task SET name = 'First', task_order = 1, assignee_user_id = NULL WHERE id = 'T1'");
        // The outcome is Applied with or without a conflict; recording one does not hold the
        // change back.
        EXPECT_EQ(apply(task_update("base" + std::to_string(++n), c.base, c.patch)), ApplyOutcome::Applied);
        EXPECT_EQ(conflicts(), c.conflicts);
    }
}

TEST_F(ReceivedTest, BooleanBasesMatchTheStoredZeroOrOne) {
    // Inserted directly, so the stored 1 belongs to this member. If the base true were not matched
    // with it, the first update would record a conflict.
    exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content, active) VALUES "
         "('N1', 'P', 'n', 'rule', 'project', 'c', 1)");
    // Senders coerce `active` in their base; the row here still holds 1.
    EXPECT_EQ(apply(received("b1", OpKind::Update, "context_node", "N1",
                             json{{"base", {{"active", true}}}, {"patch", {{"active", false}}}})),
              ApplyOutcome::Applied);
    EXPECT_EQ(text("SELECT active FROM context_node WHERE id = 'N1'"), "0");
    EXPECT_TRUE(conflicts().empty());
    // The value here as this member set it itself (no other member's operation wrote it).
    exec("DELETE FROM sync_op WHERE op_id = 'b1'");
    // The row now holds 0 while the base says true, so the bases differ, and the patched true
    // differs from 0 as well. The conflict shows the stored 0 as false, in the same form as the
    // value received.
    EXPECT_EQ(apply(received("b2", OpKind::Update, "context_node", "N1",
                             json{{"base", {{"active", true}}}, {"patch", {{"active", true}}}})),
              ApplyOutcome::Applied);
    EXPECT_EQ(conflicts(), (std::vector<std::string>{"field|context_node|N1|active|false|true|local|user|pending"}));
}

TEST_F(ReceivedTest, ALaterUpdateSettlesPendingFieldConflictsOfItsKeys) {
    // The name goes First, Mine, Theirs, Again. The first update finds Mine where its base says
    // First and records a pending conflict. The second finds Theirs where its base says Old, yet
    // adds no record, and because its patch touches name it turns the pending one to resolved.
    exec("UPDATE task SET name = 'Mine' WHERE id = 'T1'");
    apply(task_update("s1", json{{"name", "First"}}, json{{"name", "Theirs"}}));
    // Keys that are not columns settle too. The value it replaces is another member's, not this
    // one's: this member lost nothing, so no conflict is recorded for it.
    apply(task_update("s2", json{{"name", "Old"}}, json{{"name", "Again"}, {"colour", "red"}}));
    EXPECT_EQ(conflicts(), (std::vector<std::string>{"field|task|T1|name|Mine|Theirs|local|user|resolved"}));
}

TEST_F(ReceivedTest, AnUpdateOfARowDeletedHereIsKeptAsADeleteConflict) {
    exec("DELETE FROM task WHERE id = 'T1'");
    // The patch also names a project_id, which must not survive into the conflict: the kept value
    // is only {"name":"Late"}.
    const LocalOp op = task_update("d1", json{{"name", "First"}}, json{{"name", "Late"}, {"project_id", "Q"}});
    EXPECT_EQ(apply(op), ApplyOutcome::Applied);
    EXPECT_EQ(count("task"), 2) << "the local deletion stands";
    EXPECT_EQ(conflicts(), (std::vector<std::string>{R"(delete|task|T1|NULL|{"name":"Late"}|NULL|user|local|pending)"}));
    EXPECT_EQ(recorded_seq("d1"), std::to_string(*op.seq));
    // The spec_event rows live in the version database, hence the separate connection.
    EXPECT_TRUE(rows(version(), "SELECT 1 FROM spec_event").empty()) << "nothing changed, nothing projected";

    // The row comes back: the delete conflict is settled.
    EXPECT_EQ(apply(received("d2", OpKind::Create, "task", "T1", json{{"row", {{"id", "T1"}, {"phase_id", "PH1"}, {"name", "Back"}}}})),
              ApplyOutcome::Applied);
    // Only the state, the text after the last bar, is compared. The conflict row stays as a
    // record, and at(0) throws if it has gone.
    EXPECT_EQ(conflicts().at(0).substr(conflicts().at(0).rfind('|') + 1), "resolved");
}

TEST_F(ReceivedTest, CreatesNeverOverwriteAndBindRowsToTheLocalProject) {
    // The id is already taken by the local T1, so the create yields to the row here, unlike an
    // update, which would win.
    const LocalOp again = received("c1", OpKind::Create, "task", "T1", json{{"row", {{"id", "T1"}, {"phase_id", "PH1"}, {"name", "Other"}}}});
    EXPECT_EQ(apply(again), ApplyOutcome::Skipped);
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 'T1'"), "First");
    EXPECT_EQ(recorded_seq("c1"), std::to_string(*again.seq)) << "still recorded with its room position";

    // Four values must not arrive as sent: project_id becomes P, system_origin becomes 0,
    // install_targets becomes an empty list, and the boolean active is stored as 1. The sender
    // cannot choose the first three for this device.
    const json hook_row = {{"id", "H1"},           {"project_id", "elsewhere"}, {"name", "h"},
                           {"trigger_event", "stop"}, {"action", "echo hi"},       {"system_origin", 1},
                           {"install_targets", "[\"claude-code\"]"}, {"active", true}};
    EXPECT_EQ(apply(received("c2", OpKind::Create, "hook", "H1", json{{"row", hook_row}})), ApplyOutcome::Applied);
    EXPECT_EQ(text("SELECT project_id || '|' || system_origin || '|' || install_targets || '|' || active FROM hook"),
              "P|0|[]|1");

    // A foreign project_id in a created row is replaced with P and not refused. Refusal is for
    // links and targets that lead into another project, as the next test shows.
    EXPECT_EQ(apply(received("c3", OpKind::Create, "phase", "PH9",
                             json{{"row", {{"id", "PH9"}, {"project_id", "Q"}, {"name", "n"}, {"phase_order", 2}}}})),
              ApplyOutcome::Applied);
    EXPECT_EQ(text("SELECT project_id FROM phase WHERE id = 'PH9'"), "P");
}

TEST_F(ReceivedTest, ContentOfAnotherProjectIsRefusedAndChangesNothing) {
    // One node on each side of the project border, an edge wholly inside P that an update will try
    // to move, and a taxonomy entry with no project at all.
    exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
         "('NP', 'P', 'n', 'rule', 'project', 'c'), ('NQ', 'Q', 'n', 'rule', 'project', 'c')");
    exec("INSERT INTO context_edge (id, source_node_id, target_node_id, relationship) VALUES ('E1', 'NP', 'NP', 'related_to')");
    exec("INSERT INTO taxonomy_entry (id, project_id, canonical, synonym) VALUES ('G', NULL, 'c', 's')");
    struct Case {
        const char* name;
        LocalOp op;
        std::string failure;
    };
    // The text names the row found outside P. A task is placed by its phase, so a phase of Q puts
    // the task itself at fault (task/T7). A node, mapping or edge is judged by what it links to,
    // so there the linked row is named (task/QT, context_node/NQ).
    const Case cases[] = {
        {"task under another project's phase",
         received("x1", OpKind::Create, "task", "T7", json{{"row", {{"id", "T7"}, {"phase_id", "QPH"}, {"name", "n"}}}}),
         "task/T7: remote content for project P targets a row of another project (Q)"},
        {"context node naming another project's task",
         received("x2", OpKind::Create, "context_node", "N7",
                  json{{"row", {{"id", "N7"}, {"name", "n"}, {"type", "rule"}, {"scope_level", "project"}, {"content", "c"}, {"task_id", "QT"}}}}),
         "task/QT: remote content for project P targets a row of another project (Q)"},
        {"file mapping naming another project's node",
         received("x3", OpKind::Create, "file_mapping", "F7",
                  json{{"row", {{"id", "F7"}, {"glob_pattern", "*.rs"}, {"context_node_id", "NQ"}}}}),
         "context_node/NQ: remote content for project P targets a row of another project (Q)"},
        {"edge moved onto another project's node",
         received("x4", OpKind::Update, "context_edge", "E1", json{{"patch", {{"target_node_id", "NQ"}}}}),
         "context_node/NQ: remote content for project P targets a row of another project (Q)"},
        {"task moved under another project's phase",
         task_update("x5", json::object(), json{{"phase_id", "QPH"}}),
         "task/T1: remote content for project P targets a row of another project (Q)"},
        {"update of a row of another project", task_update("x6", json::object(), json{{"name", "n"}}, "QT"),
         "task/QT: remote content for project P targets a row of another project (Q)"},
        {"delete of a row of another project", received("x7", OpKind::Delete, "phase", "QPH", json::object()),
         "phase/QPH: remote content for project P targets a row of another project (Q)"},
        {"update of a global entry", received("x8", OpKind::Update, "taxonomy_entry", "G", json{{"patch", {{"synonym", "t"}}}}),
         "taxonomy_entry/G: remote content for project P targets a global (project-less) row"},
    };
    // The cases share one database and none may leave a trace, so a single picture taken before
    // the loop serves for them all. The setup writes no operations, which is why sync_op must
    // still be empty at the end.
    const auto before = rows("SELECT id, phase_id, name FROM task ORDER BY id");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.op), c.failure);
        EXPECT_EQ(recorded_seq(c.op.op_id), "<none>") << "a failed operation is not recorded";
    }
    EXPECT_EQ(rows("SELECT id, phase_id, name FROM task ORDER BY id"), before);
    EXPECT_EQ(count("file_mapping"), 0);
    EXPECT_EQ(text("SELECT target_node_id FROM context_edge"), "NP");
    EXPECT_EQ(count("sync_op"), 0);
    EXPECT_TRUE(conflicts().empty());
}

TEST_F(ReceivedTest, ARefusedValueIsKeptAndTheNextOperationApplies) {
    // The domain operation is well formed and targets a task of P; only the table's CHECK on
    // status refuses "finished". The failure therefore comes from SQLite and must still count as
    // content.
    const LocalOp bad = received("k1", OpKind::Domain, "task", "T1",
                                 json{{"name", "set_task_status"}, {"args", {{"task_id", "T1"}, {"status", "finished"}}}});
    const std::string failure = refusal(bad);
    // Just the start is compared, because what follows is SQLite's own detail about the
    // constraint.
    EXPECT_TRUE(failure.starts_with("database error: CHECK constraint failed")) << failure;
    EXPECT_EQ(text("SELECT status FROM task WHERE id = 'T1'"), "pending");

    const LocalOp good = received("k2", OpKind::Domain, "task", "T1",
                                  json{{"name", "set_task_status"}, {"args", {{"task_id", "T1"}, {"status", "review"}}}});
    EXPECT_EQ(apply(good), ApplyOutcome::Applied);
    EXPECT_EQ(text("SELECT status FROM task WHERE id = 'T1'"), "review");
    // A foreign key naming nothing is content too.
    EXPECT_TRUE(refusal(received("k3", OpKind::Create, "task_comment", "C1",
                                 json{{"row", {{"id", "C1"}, {"task_id", "gone"}, {"author_kind", "human"}, {"body", "b"}}}}))
                    .starts_with("database error: FOREIGN KEY constraint failed"));
}

TEST_F(ReceivedTest, DeletesAndRedeliveries) {
    // The local edit gives the delete something to overwrite, so the missing conflict below is a
    // rule of deletes and not a lack of local changes.
    exec("UPDATE task SET name = 'edited here' WHERE id = 'T1'");
    const LocalOp remove = received("e1", OpKind::Delete, "task", "T1", json::object());
    EXPECT_EQ(apply(remove), ApplyOutcome::Applied);
    EXPECT_TRUE(conflicts().empty()) << "a received delete wins without a conflict";
    // The same op_id again is recognised from its record and skipped before the missing row
    // matters. A new op_id for the same row, as below, is not a redelivery: it ends as DeleteNoop
    // and is recorded.
    EXPECT_EQ(apply(remove), ApplyOutcome::Skipped);
    const LocalOp again = received("e2", OpKind::Delete, "task", "T1", json::object());
    EXPECT_EQ(apply(again), ApplyOutcome::DeleteNoop);
    EXPECT_EQ(recorded_seq("e2"), std::to_string(*again.seq));
    // Three deletes were applied but only the first removed a row, so only one event is projected.
    EXPECT_EQ(rows(version(), "SELECT event_type, entity_id FROM spec_event"), (std::vector<std::string>{"delete|T1"}));
}

TEST_F(ReceivedTest, ABusyDatabaseStopsTheStreamAndRecordsNothing) {
    // Two connections are needed because a connection is not blocked by its own lock. The short
    // timeout on the second keeps the expected wait to about 20 ms.
    auto holder = db::Connection::open(main_path());
    ASSERT_TRUE(holder);
    db::OpenOptions quick;
    quick.busy_timeout_ms = 20;
    auto engine = db::Connection::open(main_path(), quick);
    ASSERT_TRUE(engine);
    // BEGIN IMMEDIATE takes the write lock at once and holds it until the rollback, so the apply
    // cannot write.
    ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE; UPDATE task SET name = 'held' WHERE id = 'T2';"));
    const ApplyContext engine_context{{}, *engine, nullptr};
    auto outcome = apply_local_op(engine_context, task_update("b1", json::object(), json{{"name", "x"}}), true);
    ASSERT_FALSE(outcome);
    // If a busy database counted as content, the engine would file the operation as an integrity
    // conflict and go on, and the change would be lost here.
    EXPECT_FALSE(is_content_failure(outcome.error()));
    ASSERT_TRUE(holder->execute_batch("ROLLBACK;"));
    EXPECT_TRUE(conflicts().empty());
    EXPECT_EQ(count("sync_op"), 0);
    // Once the database is free the same operation applies.
    auto retried = apply_local_op(engine_context, task_update("b1", json::object(), json{{"name", "x"}}), true);
    // The retry reuses the op_id b1. Applied, not Skipped, shows that the failed attempt left no
    // record that would pass for a delivery.
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(*retried, ApplyOutcome::Applied);
}

TEST(ContentFailureTest, OnlyConstraintAndMismatchAmongDatabaseErrors) {
    struct Case {
        AppError error;
        bool content;
    };
    // The first number is SQLite's primary code and the second the extended one, which keeps the
    // primary in its low byte: 275 - 256 = 19, 787 - 768 = 19, 3850 - 3840 = 10. Constraint (19)
    // and mismatch (20) blame the data; busy, locked, I/O and full blame the database, and a later
    // try may succeed. Errors that do not come from the database count as content.
    const Case cases[] = {
        {core::DbError{19, 275, "CHECK constraint failed"}, true},
        {core::DbError{19, 787, "FOREIGN KEY constraint failed"}, true},
        {core::DbError{20, 20, "datatype mismatch"}, true},
        {core::DbError{5, 5, "database is locked"}, false},
        {core::DbError{6, 6, "database table is locked"}, false},
        {core::DbError{10, 3850, "disk I/O error"}, false},
        {core::DbError{13, 13, "database or disk is full"}, false},
        {AppError::invalid("task: create payload missing 'row'"), true},
        {AppError::other("anything else"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.to_string());
        EXPECT_EQ(is_content_failure(c.error), c.content);
    }
}

}  // namespace
}  // namespace kestrune::sync

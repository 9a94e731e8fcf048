// Applying this device's operations: the row change and its `sync_op` row commit together or not
// at all, a recorded operation is never applied twice, and values reach the columns as other
// devices expect to read them back.
#include <cmath>

#include "db/queries/sync_rows.hpp"
#include "sync/apply.hpp"
#include "sync/op_builders.hpp"
#include "sync_fixture.hpp"

namespace kestrune::sync {
namespace {

using nlohmann::json;

// Builds operations with the op builders, applies them through apply_local_op and reads the tables
// back as text. Building takes a counter value and applying writes the row change and the
// `sync_op` row, so the order in which a test builds its operations fixes their op ids, and an
// update has to be built after the operation it follows has been applied. Project P, phase PH1 and
// tasks T1 and T2 are there from the start. The tests on values, patches and stamps leave the
// operation out and call the row helpers directly.
class ApplyTest : public testing::SyncDbTest {
protected:
    // EXPECT is used because ASSERT cannot leave a function that returns a value. A failed build
    // is reported and the test goes on with an empty LocalOp instead of dereferencing an error.
    LocalOp built(Result<LocalOp> op) {
        EXPECT_TRUE(op) << op.error();
        return op ? std::move(*op) : LocalOp{};
    }
    // The base is the row as it stands at this moment, so call this only once the operations it
    // builds on are applied. A failed read and a missing row both fall back to a null base. The
    // builder answers an optional inside a Result, and an empty one is reported as a failure too.
    LocalOp update(std::string entity, std::string id, json values) {
        auto base = read_row_json(main(), *row_spec_for(entity), id);
        auto op = build_update_op(main(), "P", entity, id, values, base && *base ? **base : json(), "user", "");
        EXPECT_TRUE(op && *op);
        return op && *op ? std::move(**op) : LocalOp{};
    }
};

TEST_F(ApplyTest, LocalWritesAreRecordedInTheOutboxWithSortedCompactPayloads) {
    const LocalOp create = built(build_create_op(main(), "P", "task",
                                                 json{{"phase_id", "PH1"}, {"name", "Third"}, {"id", "T3"}, {"task_order", 3}},
                                                 "agent", "cli"));
    ASSERT_EQ(apply_local_op(context(), create, false), ApplyOutcome::Applied);
    // task_order is passed with the value the row already has, so only the name may end up in the
    // patch: of "Third!" and 3, the payload keeps {"name":"Third!"}.
    const LocalOp change = update("task", "T3", json{{"name", "Third!"}, {"task_order", 3}});
    ASSERT_EQ(apply_local_op(context(), change, false), ApplyOutcome::Applied);
    const LocalOp remove = built(build_delete_op(main(), "P", "task", "T3", "user", ""));
    ASSERT_EQ(apply_local_op(context(), remove, false), ApplyOutcome::Applied);

    // `seq IS NULL` prints as 1, so the third field says that the operation has no seq yet.
    const auto ops = rows("SELECT op_id, project_id, seq IS NULL, kind, entity, entity_id, actor, actor_detail FROM sync_op ORDER BY counter");
    const std::string device = create.device_id;
    ASSERT_EQ(ops.size(), 3u);
    // An op id is the device id, a colon and the counter; the three builds above took 1, 2 and 3.
    EXPECT_EQ(ops[0], device + ":1|P|1|create|task|T3|agent|cli");
    EXPECT_EQ(ops[1], device + ":2|P|1|update|task|T3|user|");
    EXPECT_EQ(ops[2], device + ":3|P|1|delete|task|T3|user|");
    const auto payloads = rows("SELECT payload FROM sync_op ORDER BY counter");
    // The create carries the complete row, its change time among it.
    EXPECT_EQ(payloads[0], R"({"row":{"created_at":")" + create.created_at +
                               R"(","id":"T3","name":"Third","phase_id":"PH1","task_order":3,"updated_at":")" +
                               create.created_at + R"("}})");
    // The base begins with a column the create never named, so it is the stored row with its
    // defaults filled in, not a copy of the create's payload.
    EXPECT_TRUE(payloads[1].starts_with(R"({"base":{"acceptance_criteria":"",)")) << payloads[1];
    EXPECT_TRUE(payloads[1].ends_with(R"(,"patch":{"name":"Third!"}})")) << payloads[1];
    EXPECT_EQ(payloads[2], "{}");
    EXPECT_EQ(text("SELECT COUNT(*) FROM task WHERE id = 'T3'"), "0");
}

TEST_F(ApplyTest, LocalUpdateStampsUpdatedAtWithTheOperationsTime) {
    // The patch names only `name`. The time comes from the operation and not from the clock when
    // it is applied, so a late apply still writes change.created_at.
    const LocalOp change = update("phase", "PH1", json{{"name", "Renamed"}});
    ASSERT_EQ(apply_local_op(context(), change, false), ApplyOutcome::Applied);
    EXPECT_EQ(text("SELECT name || '|' || updated_at FROM phase WHERE id = 'PH1'"), "Renamed|" + change.created_at);
}

TEST_F(ApplyTest, ARecordedOperationIsSkippedWithoutWritingAgain) {
    const LocalOp create = built(build_create_op(main(), "P", "decision",
                                                 json{{"id", "D1"}, {"project_id", "P"}, {"decision", "d"}, {"made_by", "user"}},
                                                 "user", ""));
    ASSERT_EQ(apply_local_op(context(), create, false), ApplyOutcome::Applied);
    // With the row gone, a second application could insert it again without an id clash. That it
    // stays gone shows that the `sync_op` record decides, not the presence of the row.
    exec("DELETE FROM decision_log");
    // Skipped is a successful outcome, not an error, so repeating an operation does not look like
    // a failure to the caller.
    EXPECT_EQ(apply_local_op(context(), create, false), ApplyOutcome::Skipped);
    EXPECT_EQ(count("decision_log"), 0);
    EXPECT_EQ(count("sync_op"), 1);
    EXPECT_EQ(rows(version(), "SELECT event_type FROM spec_event").size(), 1u) << "no second projection";
}

TEST_F(ApplyTest, FailuresLeaveNothingBehindAndLoseTheCounterValue) {
    struct Case {
        const char* name;
        LocalOp op;
        std::string error;  // empty: only a database error is expected
    };
    // T1 is already in the database, so the insert itself is refused. This build takes counter
    // value 1 and those below take 2 to 8 in the order they are written; the last check of this
    // test counts on that.
    LocalOp existing = built(build_create_op(main(), "P", "task", json{{"id", "T1"}, {"phase_id", "PH1"}, {"name", "dup"}}, "user", ""));
    // The builder lets the unknown status through; the table's CHECK refuses it on apply.
    LocalOp bad_check = update("task", "T1", json{{"status", "finished"}});
    // make_local_op takes the payload as given, which lets a case carry one that the apply step
    // has to refuse. Here the key is `rows` where `row` is looked for.
    LocalOp no_row = built(make_local_op(main(), "P", OpKind::Create, "task", "T5", json{{"rows", json::object()}}, "user", ""));
    LocalOp no_patch = built(make_local_op(main(), "P", OpKind::Update, "task", "T1", json::object(), "user", ""));
    LocalOp comment_delete = built(make_local_op(main(), "P", OpKind::Delete, "task_comment", "c", json::object(), "user", ""));
    LocalOp report_update = built(make_local_op(main(), "P", OpKind::Update, "task_report", "r", json{{"patch", json::object()}}, "user", ""));
    LocalOp row_not_object = built(make_local_op(main(), "P", OpKind::Create, "hook", "h", json{{"row", "h"}}, "user", ""));
    // Deleting T1 is a valid row change by itself, so this case shows that a refusal over the
    // actor leaves the task in place as well.
    LocalOp bad_actor = built(build_delete_op(main(), "P", "task", "T1", "robot", ""));
    const Case cases[] = {
        {"create of an existing id", existing, ""},
        {"CHECK refusal", bad_check, ""},
        {"actor outside the list", bad_actor, ""},
        {"create without row", no_row, "task: create payload missing 'row'"},
        {"update without patch", no_patch, "task: update payload missing 'patch'"},
        {"task comment delete", comment_delete, "task_comment: append-only entity, Delete ops are not permitted"},
        {"task report update", report_update, "task_report: append-only entity, Update ops are not permitted"},
        {"row not an object", row_not_object, "hook: row payload must be a JSON object"},
    };
    // Taken after the operations are built and before one is applied, so each round below compares
    // with the untouched tasks.
    const auto tasks_before = rows("SELECT id, name, status FROM task ORDER BY id");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto applied = apply_local_op(context(), c.op, false);
        ASSERT_FALSE(applied);
        // For refusals by the database only the kind of error is checked, not its wording.
        if (c.error.empty()) {
            EXPECT_NE(applied.error().database(), nullptr) << applied.error();
        } else {
            EXPECT_EQ(applied.error().to_string(), c.error);
        }
        // Checked inside the loop, so that a record left behind is blamed on the case that left
        // it.
        EXPECT_EQ(count("sync_op"), 0);
        EXPECT_EQ(rows("SELECT id, name, status FROM task ORDER BY id"), tasks_before);
        EXPECT_EQ(text("SELECT COUNT(*) FROM hook"), "0");
    }
    // The connection is usable again: no transaction was left open.
    const LocalOp fine = update("task", "T1", json{{"name", "ok"}});
    EXPECT_EQ(apply_local_op(context(), fine, false), ApplyOutcome::Applied);
    // Eight builds came before this one, so it gets 9: a failed apply does not hand its counter
    // value back for reuse.
    EXPECT_EQ(fine.counter, 9) << "every failed operation kept its counter value";
}

TEST_F(ApplyTest, LocalColumnsOnlyWithACreate) {
    const LocalOp project = built(build_create_op(main(), "X", "project", json{{"id", "X"}, {"name", "x"}, {"goal_statement", "g"}}, "user", ""));
    // mcp_token is not in the operation's payload; it is handed over separately and written to the
    // new row with the create.
    const std::vector<ExtraColumn> columns = {{"mcp_token", db::Value{std::string("tok")}}};
    ASSERT_EQ(apply_local_op(context(), project, false, columns), ApplyOutcome::Applied);
    EXPECT_EQ(text("SELECT mcp_token || '|' || report_hook_enabled FROM project WHERE id = 'X'"), "tok|1");
    const LocalOp change = update("task", "T1", json{{"name", "n"}});
    // The same columns with an update give an error rather than being dropped, so a caller cannot
    // lose a local value unnoticed.
    auto refused = apply_local_op(context(), change, false, columns);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "task: apply_with_local_columns only supports create ops (got Update)");
}

TEST_F(ApplyTest, ProjectRowsStartWithTheReportHookOn) {
    // The old column is moved aside to free its name for one whose default is 0. With the default
    // at 0 and the payload saying 0 too, a stored 1 can only come from the apply step itself.
    exec("ALTER TABLE project RENAME COLUMN report_hook_enabled TO report_hook_enabled_old");
    exec("ALTER TABLE project ADD COLUMN report_hook_enabled INTEGER NOT NULL DEFAULT 0");
    const LocalOp project = built(build_create_op(main(), "Y", "project",
                                                  json{{"id", "Y"}, {"name", "y"}, {"goal_statement", "g"}, {"report_hook_enabled", 0}},
                                                  "user", ""));
    ASSERT_EQ(apply_local_op(context(), project, false), ApplyOutcome::Applied);
    EXPECT_EQ(text("SELECT report_hook_enabled FROM project WHERE id = 'Y'"), "1");
}

TEST_F(ApplyTest, JsonValuesBecomeColumnValues) {
    struct Case {
        json value;
        db::Value stored;
    };
    // Unsigned numbers are where the result can change type: 9223372036854775807 is the largest
    // signed 64-bit value and stays an integer, while one more no longer fits and becomes a
    // double, which holds 2^63 exactly. Objects and arrays are stored as compact JSON text with
    // sorted keys, so the object given as b, a is stored as a, b.
    const Case cases[] = {
        {nullptr, nullptr},
        {true, std::int64_t{1}},
        {false, std::int64_t{0}},
        {-5, std::int64_t{-5}},
        {json(std::uint64_t{9223372036854775807ull}), std::int64_t{9223372036854775807}},
        {json(std::uint64_t{9223372036854775808ull}), 9223372036854775808.0},
        {2.5, 2.5},
        {"text", std::string("text")},
        {json{{"b", 1}, {"a", {true, nullptr}}}, std::string(R"({"a":[true,null],"b":1})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(db::queries::json_to_sql_value(c.value), c.stored);
    }
}

TEST_F(ApplyTest, RowsReadBackAsJsonWithoutParsingTheirText) {
    // SQLite stores a BLOB as it is even in a text column, which gives a value with no JSON form.
    // `active` is left out, so what is read back for it is the column's default.
    exec("INSERT INTO taxonomy_entry (id, project_id, canonical, synonym, domain) VALUES ('TX', NULL, 'c', 's', x'00ff')");
    auto taxonomy = read_row_json(main(), *row_spec_for("taxonomy_entry"), "TX");
    ASSERT_TRUE(taxonomy && *taxonomy);
    EXPECT_TRUE((**taxonomy)["domain"].is_null()) << "a BLOB reads as null";
    EXPECT_TRUE((**taxonomy)["project_id"].is_null());
    EXPECT_EQ((**taxonomy)["active"], 1) << "booleans stay 0/1 until a writer coerces them";
    exec("UPDATE task SET task_order = 1e999 WHERE id = 'T1'");  // stored as REAL infinity
    auto task = read_row_json(main(), *row_spec_for("task"), "T1");
    ASSERT_TRUE(task && *task);
    // JSON has no infinity, so the reader gives null instead of a number.
    EXPECT_TRUE((**task)["task_order"].is_null());
    EXPECT_TRUE((**task)["constraints"].is_string()) << "JSON held as text stays text";
    // A missing row is a successful read with an empty optional, so callers must test the Result
    // and the optional separately.
    auto missing = read_row_json(main(), *row_spec_for("task"), "nope");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
}

// The receipt build a move to review or done queues lives in memory; its mark is in the move's
// own transaction, so a stop between the commit and the build loses neither.
TEST_F(ApplyTest, AMoveToReviewOrDoneMarksItsReceiptOwedWithTheMove) {
    // A lambda, so that each call queries again and sees the marks as they are at that point.
    const auto marks = [&] { return rows("SELECT task_id, trigger, owed_at FROM receipt_owed ORDER BY id"); };
    const LocalOp to_review = update("task", "T1", json{{"status", "review"}});
    ASSERT_EQ(apply_local_op(context(), to_review, false), ApplyOutcome::Applied);
    EXPECT_EQ(marks(), std::vector<std::string>{"T1|review|" + to_review.created_at});
    // Compared further down as a number, since as text "10" would sort before "9".
    const std::string first_mark = text("SELECT id FROM receipt_owed");
    // A later move replaces the mark with a newer one; other changes leave it as it is.
    const LocalOp to_done = update("task", "T1", json{{"status", "done"}});
    ASSERT_EQ(apply_local_op(context(), to_done, false), ApplyOutcome::Applied);
    EXPECT_EQ(marks(), std::vector<std::string>{"T1|done|" + to_done.created_at});
    EXPECT_GT(std::stoll(text("SELECT id FROM receipt_owed")), std::stoll(first_mark));
    // Neither a rename nor a move to pending touches the marks: T1 keeps its own and T2 gets none.
    ASSERT_EQ(apply_local_op(context(), update("task", "T1", json{{"name", "renamed"}}), false), ApplyOutcome::Applied);
    ASSERT_EQ(apply_local_op(context(), update("task", "T2", json{{"status", "pending"}}), false), ApplyOutcome::Applied);
    EXPECT_EQ(marks(), std::vector<std::string>{"T1|done|" + to_done.created_at});

    // A move that fails before its commit leaves no mark; a move another device made is that
    // device's to build.
    ApplyContext failing = context();
    // The callback fails within the operation's transaction, so the new status of T2 has to be
    // undone together with the mark.
    failing.alongside = [](db::Connection&) -> Result<void> { return fail(AppError::other("alongside write failed")); };
    ASSERT_FALSE(apply_local_op(failing, update("task", "T2", json{{"status", "review"}}), false));
    EXPECT_EQ(text("SELECT status FROM task WHERE id = 'T2'"), "pending");
    const LocalOp remote = received("remote:1", OpKind::Update, "task", "T2", json{{"patch", {{"status", "review"}}}});
    // The last argument says that the operation was received. The status reaches T2 as it would
    // for a local move, but the marks still list T1 alone.
    ASSERT_EQ(apply_local_op(context(), remote, true), ApplyOutcome::Applied);
    EXPECT_EQ(text("SELECT status FROM task WHERE id = 'T2'"), "review");
    EXPECT_EQ(marks(), std::vector<std::string>{"T1|done|" + to_done.created_at});
}

TEST_F(ApplyTest, PatchesIgnoreWhatIsNotASyncedColumn) {
    const RowSpec& task = *row_spec_for("task");
    // Were `id` written, the row would no longer be found as T1; were `nonsense` written, the
    // statement would fail for want of such a column.
    ASSERT_TRUE(db::queries::patch_row(main(), task, "T1", json{{"id", "changed"}, {"nonsense", 1}, {"name", "kept"}}));
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 'T1'"), "kept");
    // Nothing to write: no statement at all, so even a missing table would not be touched.
    ASSERT_TRUE(db::queries::patch_row(main(), *row_spec_for("file_mapping"), "F", json{{"project_id_x", 1}}));
    // A hook patch gets no stamp. A task patch gets one unless it brings its own time: "mine"
    // survives, and only the patch without the key takes "now".
    EXPECT_EQ(stamp_updated_at(*row_spec_for("hook"), json{{"name", "n"}}, "now"), (json{{"name", "n"}}));
    EXPECT_EQ(stamp_updated_at(task, json{{"updated_at", "mine"}}, "now"), (json{{"updated_at", "mine"}}));
    EXPECT_EQ(stamp_updated_at(task, json{{"name", "n"}}, "now"), (json{{"name", "n"}, {"updated_at", "now"}}));
}

}  // namespace
}  // namespace kestrune::sync

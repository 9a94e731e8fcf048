// Closing sync conflicts through the real router: the order of the checks and their words, the
// actions that only close a conflict, and the two that bring a value or a row back through the
// local-write road (one operation each, a notice to the page).
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/version_schema.hpp"
#include "support/eventually.hpp"
#include "support/page_notices.hpp"
#include "support/temp_folder.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::kTestToken;

// P is shared with this member as maintainer, E as editor; Q is not shared. t1 exists, t3 to t9
// do not (t5, t6, t4, t7 and t3, a task of Q, have delete events in the history; t8 none).
constexpr const char* kResolveSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('E', 'E', ''), ('Q', 'Q', '');
INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), ('QH', 'Q', 'q', 1);
INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('t1', 'PH', 'Theirs', 'in_progress', 3);
INSERT INTO hook (id, project_id, name, trigger_event, active) VALUES ('h1', 'P', 'guard', 'PreToolUse', 0);
INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache) VALUES
    ('P', 'cP', 'o1', 'maintainer'), ('E', 'cE', 'o1', 'editor');
INSERT INTO sync_conflict (id, project_id, op_id, kind, entity, entity_id, field, losing_value, winning_value,
                           losing_actor, winning_actor, status) VALUES
    ('name', 'P', 'd:1', 'field', 'task', 't1', 'name', 'Mine', 'Theirs', 'local', 'user', 'pending'),
    ('order', 'P', 'd:2', 'field', 'task', 't1', 'task_order', '42', '3', 'local', 'user', 'pending'),
    ('badstatus', 'P', 'd:3', 'field', 'task', 't1', 'status', 'bogus', 'in_progress', 'local', 'user', 'pending'),
    ('same', 'P', 'd:4', 'field', 'task', 't1', 'name', 'Theirs', 'Theirs', 'local', 'user', 'pending'),
    ('idfield', 'P', 'd:5', 'field', 'task', 't1', 'id', 'x', 't1', 'local', 'user', 'pending'),
    ('nocolumn', 'P', 'd:6', 'field', 'task', 't1', 'nope', 'x', 'y', 'local', 'user', 'pending'),
    ('nofield', 'P', 'd:7', 'field', 'task', 't1', NULL, 'x', 'y', 'local', 'user', 'pending'),
    ('widget', 'P', 'd:8', 'field', 'widget', 'w1', 'name', 'x', 'y', 'local', 'user', 'pending'),
    ('gone', 'P', 'd:9', 'field', 'task', 't9', 'name', 'x', 'y', 'local', 'user', 'pending'),
    ('hookon', 'P', 'd:10', 'field', 'hook', 'h1', 'active', '1', '0', 'local', 'user', 'pending'),
    ('hookoff', 'P', 'd:11', 'field', 'hook', 'h1', 'active', '0', '1', 'local', 'user', 'pending'),
    ('del', 'P', 'd:12', 'delete', 'task', 't5', NULL, '{"name":"x"}', NULL, 'user', 'local', 'pending'),
    ('back', 'P', 'd:13', 'delete', 'task', 't1', NULL, '{"name":"x"}', NULL, 'user', 'local', 'pending'),
    ('nohistory', 'P', 'd:14', 'delete', 'task', 't8', NULL, '{}', NULL, 'user', 'local', 'pending'),
    ('otherid', 'P', 'd:15', 'delete', 'task', 't6', NULL, '{}', NULL, 'user', 'local', 'pending'),
    ('notjson', 'P', 'd:16', 'delete', 'task', 't4', NULL, '{}', NULL, 'user', 'local', 'pending'),
    ('orphan', 'P', 'd:17', 'delete', 'task', 't7', NULL, '{}', NULL, 'user', 'local', 'pending'),
    ('foreign', 'P', 'd:25', 'delete', 'task', 't3', NULL, '{}', NULL, 'user', 'local', 'pending'),
    ('rejected', 'P', 'd:18', 'rejected', 'task', 't1', 'BAD_OP', 'refused', NULL, 'local', 'server', 'pending'),
    ('integrity', 'P', 'd:19', 'integrity', 'snapshot', 'cP', NULL, 'BAD_SIG', 'bad', '', 'remote', 'pending'),
    ('closed', 'P', 'd:20', 'field', 'task', 't1', 'name', 'Mine', 'Theirs', 'local', 'user', 'resolved'),
    ('unshared', 'Q', 'd:21', 'field', 'task', 't1', 'name', 'Mine', 'Theirs', 'local', 'user', 'pending'),
    ('editor', 'E', 'd:22', 'field', 'task', 't1', 'name', 'Mine', 'Theirs', 'local', 'user', 'pending'),
    ('editorclosed', 'E', 'd:23', 'field', 'task', 't1', 'name', 'Mine', 'Theirs', 'local', 'user', 'resolved');
PRAGMA ignore_check_constraints = ON;
INSERT INTO sync_conflict (id, project_id, op_id, kind, entity, entity_id) VALUES ('odd', 'P', 'd:24', 'weird', 'task', 't1');
PRAGMA ignore_check_constraints = OFF;
)sql";

// Builds the JSON of a whole task row, as a delete event keeps it in old_value. The caller pastes
// the text between single quotes in SQL, so the arguments must not contain an apostrophe. The
// order of 7 is found nowhere else in the seed, so a test can tell that a value came from here.
std::string resolve_task_row(const std::string& id, const std::string& phase_id, const std::string& name) {
    return json{{"id", id},
                {"phase_id", phase_id},
                {"name", name},
                {"status", "backlog"},
                {"spec", ""},
                {"constraints", "[]"},
                {"acceptance_criteria", ""},
                {"context_dependencies", "[]"},
                {"task_order", 7},
                {"assignee_user_id", nullptr},
                {"created_at", "2025-01-01T00:00:00.000Z"},
                {"updated_at", "2025-01-01T00:00:00.000Z"}}
        .dump();
}

// Gives the exact text of an error answer. The JSON library sorts object keys, so code comes
// before message whatever the order written here, and the bodies can be compared as strings.
std::string resolve_error_body(const std::string& code, const std::string& message) {
    return json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// Works on two databases: the main one with the projects and conflicts, and the version database,
// whose delete events are the source for bringing a row back.
class SyncResolveRoutesTest : public ::testing::Test {
protected:
    // The order matters: both databases are placed in the state before the services are attached,
    // and the seed is in before the router and the notices exist.
    void SetUp() override {
        state_ = testing::test_state();
        state_->db = kestrune::testing::shared_migrated_main_db();
        state_->app_data_dir = folder_.path() / "data";
        auto version = db::Connection::open(folder_.path() / "kestrune.version.db");
        ASSERT_TRUE(version && db::schema::migrate_version_db(*version));
        // Newest first per row: t5's newest delete kept nothing, the one before it is the row.
        const std::string history =
            "INSERT INTO spec_event (entity_type, entity_id, event_type, old_value, actor) VALUES "
            "('task', 't5', 'delete', '" + resolve_task_row("t5", "PH", "Older") + "', 'user'),"
            "('task', 't5', 'delete', '" + resolve_task_row("t5", "PH", "Newer") + "', 'user'),"
            "('task', 't5', 'delete', '', 'user'),"
            "('task', 't5', 'delete', NULL, 'user'),"
            "('task', 't6', 'delete', '" + resolve_task_row("tX", "PH", "Other") + "', 'user'),"
            "('task', 't4', 'delete', 'not json', 'user'),"
            "('task', 't7', 'delete', '" + resolve_task_row("t7", "PHGONE", "Orphan") + "', 'user'),"
            "('task', 't3', 'delete', '" + resolve_task_row("t3", "QH", "Private") + "', 'user');";
        ASSERT_TRUE(version->execute_batch(history));
        // The connection is moved into the state here, so anything to be written through the local
        // variable must come before this line.
        state_->version_db =
            std::make_unique<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*version)));
        app::attach_services(*state_);
        {
            // The lock ends with this block; the requests that follow need the same database.
            auto held = db::db_lock_guard(*state_->db, "test::seed");
            // The last insert of the seed runs with check constraints switched off, so that a
            // conflict of the unknown kind 'weird' can be stored at all. They are switched on
            // again right after it.
            ASSERT_TRUE(held.guard->execute_batch(kResolveSeed));
        }
        router_ = build_router(state_);
        // Built last, from the state's entity_events, so seeding cannot add notices to what a test
        // later takes.
        notices_.emplace(*state_->entity_events);
    }
    // Lets the notices go while the state that owns entity_events is still alive.
    void TearDown() override { notices_.reset(); }

    // Takes the body as raw text, so a test can also send one that lacks the action. With page set
    // to false the capability header is left out and everything else stays the same.
    Response resolve(const std::string& id, const std::string& body, bool page = true) {
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken},
                                                                    {"Content-Type", "application/json"},
                                                                    {"X-Kestrune-Actor", "user:dev"}};
        if (page) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        return testing::run(router_,
                            testing::make_request("POST", "/api/v1/internal/sync/conflicts/" + id + "/resolve", headers),
                            body);
    }
    Response resolve_with(const std::string& id, const std::string& action) {
        return resolve(id, json{{"action", action}}.dump());
    }
    // Reads one value as text, so a count is compared with "0" or "1" and not with a number.
    std::string text(const std::string& sql) { return testing::query_text(*state_, sql); }
    // The id is pasted into the SQL, which is fine only for the fixed ids of the seed and the
    // cases.
    std::string conflict_status(const std::string& id) {
        return text("SELECT status FROM sync_conflict WHERE id = '" + id + "'");
    }
    std::string op_count() { return text("SELECT COUNT(*) FROM sync_op"); }

    // Declared first and therefore destroyed last, after the state with the connection to the file
    // inside it.
    kestrune::testing::TempFolder folder_{"sync-resolve-routes"};
    std::shared_ptr<app::AppState> state_;
    Router router_;
    // Optional because it can only be built once SetUp has a state to build it from.
    std::optional<kestrune::testing::PageNotices> notices_;
};

// All cases share one database. That works because a refusal changes nothing, so no case can
// influence the next.
TEST_F(SyncResolveRoutesTest, RefusalsComeInTheirOrderAndLeaveTheConflictPending) {
    struct Case {
        std::string conflict, action;
        int status;
        std::string code, message;
    };
    // Two different causes end in these words: a value the table does not accept, such as 'bogus'
    // for a status, and a parent that is missing, such as the phase PHGONE of t7.
    const std::string gone = "a row it depends on is gone";
    // The cases follow the checks: the conflict must exist, then come the role, the kind, the
    // action, the status, and last the field or the row. Project Q has no sync_state row and so no
    // role, which is refused like an editor's. Actions are compared with case, so Keep_Theirs is
    // unknown.
    const Case cases[] = {
        {"nope", "dismiss", 404, "NOT_FOUND", "conflict not found: nope"},
        // The role comes before the action and the status.
        {"unshared", "keep_theirs", 403, "NOT_PERMITTED", "Only maintainers can resolve sync conflicts."},
        {"editor", "bogus", 403, "NOT_PERMITTED", "Only maintainers can resolve sync conflicts."},
        {"editorclosed", "keep_theirs", 403, "NOT_PERMITTED", "Only maintainers can resolve sync conflicts."},
        {"odd", "dismiss", 500, "INTERNAL_ERROR", "sync_conflict has unknown kind 'weird'"},
        {"del", "restore_mine", 400, "BAD_ACTION",
         "action 'restore_mine' is not valid for a 'delete' conflict (allowed: leave_deleted, restore)"},
        {"name", "dismiss", 400, "BAD_ACTION",
         "action 'dismiss' is not valid for a 'field' conflict (allowed: keep_theirs, restore_mine)"},
        {"name", "restore", 400, "BAD_ACTION",
         "action 'restore' is not valid for a 'field' conflict (allowed: keep_theirs, restore_mine)"},
        {"name", "Keep_Theirs", 400, "BAD_ACTION",
         "action 'Keep_Theirs' is not valid for a 'field' conflict (allowed: keep_theirs, restore_mine)"},
        {"rejected", "keep_theirs", 400, "BAD_ACTION",
         "action 'keep_theirs' is not valid for a 'rejected' conflict (allowed: dismiss)"},
        // The action comes before the status.
        {"closed", "dismiss", 400, "BAD_ACTION",
         "action 'dismiss' is not valid for a 'field' conflict (allowed: keep_theirs, restore_mine)"},
        {"closed", "keep_theirs", 409, "CONFLICT", "conflict closed is already resolved"},
        {"nofield", "restore_mine", 500, "INTERNAL_ERROR", "field conflict nofield has no 'field' column"},
        {"widget", "restore_mine", 500, "INTERNAL_ERROR", "no RowSpec for entity 'widget'"},
        {"idfield", "restore_mine", 400, "BAD_ACTION", "'id' is not a restorable column of 'task'"},
        {"nocolumn", "restore_mine", 400, "BAD_ACTION", "'nope' is not a restorable column of 'task'"},
        {"gone", "restore_mine", 409, "CONFLICT_ROW_UNAVAILABLE",
         "task t9 no longer exists locally, so its field cannot be restored"},
        {"badstatus", "restore_mine", 409, "CONFLICT_ROW_UNAVAILABLE", "task t1 cannot be restored \u2014 " + gone},
        {"nohistory", "restore", 409, "CONFLICT_ROW_UNAVAILABLE",
         "no version-history delete event carries the row JSON for task t8"},
        {"otherid", "restore", 409, "CONFLICT_ROW_UNAVAILABLE",
         "no version-history delete event carries the row JSON for task t6"},
        {"notjson", "restore", 409, "CONFLICT_ROW_UNAVAILABLE",
         "no version-history delete event carries the row JSON for task t4"},
        {"orphan", "restore", 409, "CONFLICT_ROW_UNAVAILABLE", "task t7 cannot be recreated \u2014 " + gone},
        // The room names the id: a row another project of this computer once had stays gone.
        {"foreign", "restore", 409, "CONFLICT_ROW_UNAVAILABLE",
         "no version-history delete event carries the row JSON for task t3"},
    };
    for (const Case& c : cases) {
        // Read before the call instead of assuming pending: two of the conflicts are resolved
        // already, and "nope" has no row.
        const std::string before = conflict_status(c.conflict);
        const Response answer = resolve_with(c.conflict, c.action);
        EXPECT_EQ(answer.status(), c.status) << c.conflict << " " << c.action;
        EXPECT_EQ(answer.http.body, resolve_error_body(c.code, c.message)) << c.conflict << " " << c.action;
        EXPECT_EQ(conflict_status(c.conflict), before) << c.conflict << " " << c.action;
    }
    // A refusal late in the work, as for badstatus or orphan, must not leave an operation behind
    // either.
    EXPECT_EQ(op_count(), "0");
    EXPECT_EQ(text("SELECT name || ':' || status FROM task WHERE id = 't1'"), "Theirs:in_progress");
    // Includes tX, the id inside the history row of t6: that row must not be created under its own
    // id when t6 was asked for.
    EXPECT_EQ(text("SELECT COUNT(*) FROM task WHERE id IN ('t7', 't6', 'tX', 't3')"), "0");
}

TEST_F(SyncResolveRoutesTest, TheRequestNeedsThePageAndAnAction) {
    // The body is a valid one, so the missing page capability alone causes the 403.
    const Response agent = resolve("name", R"({"action":"keep_theirs"})", /*page=*/false);
    EXPECT_EQ(agent.status(), 403) << agent.http.body;
    // A body without an action gives 422, whereas an action that is present but unknown gives 400.
    const Response no_action = resolve("name", R"({"verb":"keep_theirs"})");
    EXPECT_EQ(no_action.status(), 422) << no_action.http.body;
    // rfind with position 0 tests only the start of the text; the detail after the prefix is left
    // open.
    EXPECT_EQ(no_action.http.body.rfind("Failed to deserialize the JSON body into the target type: ", 0), 0u)
        << no_action.http.body;
    EXPECT_EQ(conflict_status("name"), "pending");
}

// Each case uses a conflict of its own, since a conflict can be closed only once.
TEST_F(SyncResolveRoutesTest, ClosingActionsOnlyCloseTheConflict) {
    // The restore actions here find their goal already reached: "same" wants the name t1 has,
    // "back" wants t1, which was never removed, and "hookoff" wants 0 where the hook holds 0.
    const std::pair<std::string, std::string> cases[] = {
        {"name", "keep_theirs"}, {"del", "leave_deleted"}, {"rejected", "dismiss"}, {"integrity", "dismiss"},
        // Nothing to write: the row holds the value already, exists again, or the flag is already off.
        {"same", "restore_mine"}, {"back", "restore"}, {"hookoff", "restore_mine"},
    };
    for (const auto& [conflict, action] : cases) {
        const Response answer = resolve_with(conflict, action);
        EXPECT_EQ(answer.status(), 200) << conflict << " " << answer.http.body;
        // op_built is false when the conflict was closed without an operation to send, even if the
        // action was a restore.
        EXPECT_EQ(answer.http.body, R"({"resolved":true,"op_built":false})") << conflict;
        EXPECT_EQ(*answer.http.headers.find("Content-Type"), "application/json");
        EXPECT_EQ(conflict_status(conflict), "resolved") << conflict;
    }
    EXPECT_EQ(op_count(), "0");
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 't1'"), "Theirs");
    // leave_deleted must not bring t5 back, although the history holds a usable row for it.
    EXPECT_EQ(text("SELECT COUNT(*) FROM task WHERE id = 't5'"), "0");
    // Closing is not repeatable: the same valid action now meets the status check and gets 409.
    const Response again = resolve_with("name", "keep_theirs");
    EXPECT_EQ(again.status(), 409);
    EXPECT_EQ(again.http.body, resolve_error_body("CONFLICT", "conflict name is already resolved"));
}

// The name goes from "Theirs" back to the losing "Mine", and this must add exactly one operation
// to the log.
TEST_F(SyncResolveRoutesTest, RestoreMineWritesTheLosingValueBackAsOneUpdate) {
    const Response answer = resolve_with("name", "restore_mine");
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    EXPECT_EQ(answer.http.body, R"({"resolved":true,"op_built":true})");
    EXPECT_EQ(conflict_status("name"), "resolved");
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 't1'"), "Mine");
    EXPECT_EQ(op_count(), "1");
    // A NULL seq is shown as 'outbox', so the expected text also proves that the operation still
    // waits to be sent. The actor is the user and not the sync.
    EXPECT_EQ(text("SELECT kind || ' ' || entity || ' ' || entity_id || ' ' || actor || ' ' || "
                   "coalesce(seq, 'outbox') FROM sync_op"),
              "update task t1 user outbox");
    const json payload = json::parse(text("SELECT payload FROM sync_op"));
    // The patch is compared as a whole object, so it may hold the restored column and nothing
    // else.
    EXPECT_EQ(payload["patch"], (json{{"name", "Mine"}}));
    // The base keeps the value from before the write, here the one that had won the conflict.
    EXPECT_EQ(payload["base"]["name"], "Theirs");
    EXPECT_EQ(notices_->take(1), (std::vector<std::string>{R"(entities-changed {"project_id":"P","entities":["task"]})"}));
}

// A conflict stores its values as text. Restoring must turn them into the type of the column, both
// in the table and in the operation.
TEST_F(SyncResolveRoutesTest, RestoredValuesTakeTheColumnsType) {
    ASSERT_EQ(resolve_with("order", "restore_mine").http.body, R"({"resolved":true,"op_built":true})");
    // typeof tells the integer 42 from the text '42', which would look the same when printed.
    EXPECT_EQ(text("SELECT typeof(task_order) || ' ' || task_order FROM task WHERE id = 't1'"), "integer 42");
    // The expected 42 is a JSON number, so a patch with the string "42" would fail here.
    EXPECT_EQ(json::parse(text("SELECT payload FROM sync_op WHERE entity = 'task'"))["patch"], (json{{"task_order", 42}}));

    // The flag has two forms: the text '1' becomes 1 in the table but true in the patch. The hook
    // starts at 0, so unlike "hookoff" there is something to write.
    ASSERT_EQ(resolve_with("hookon", "restore_mine").http.body, R"({"resolved":true,"op_built":true})");
    EXPECT_EQ(text("SELECT active FROM hook WHERE id = 'h1'"), "1");
    EXPECT_EQ(json::parse(text("SELECT payload FROM sync_op WHERE entity = 'hook'"))["patch"], (json{{"active", true}}));
}

// The two newest delete events of t5 kept no row, so the one before them has to be used.
TEST_F(SyncResolveRoutesTest, RestoreRecreatesTheRowFromItsNewestKeptDelete) {
    const Response answer = resolve_with("del", "restore");
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    EXPECT_EQ(answer.http.body, R"({"resolved":true,"op_built":true})");
    // The 7 and the name can only come from the history JSON; the conflict's own losing value
    // holds just the name "x".
    EXPECT_EQ(text("SELECT id || ' ' || name || ' ' || task_order FROM task WHERE id = 't5'"), "t5 Newer 7");
    // A row brought back is logged as a create, and under its old id, so references to t5 fit
    // again.
    EXPECT_EQ(text("SELECT kind || ' ' || entity_id FROM sync_op"), "create t5");
    // A create carries the whole row under "row", where an update has "patch" and "base".
    EXPECT_EQ(json::parse(text("SELECT payload FROM sync_op"))["row"]["name"], "Newer");
    EXPECT_EQ(conflict_status("del"), "resolved");
    EXPECT_EQ(notices_->take(1), (std::vector<std::string>{R"(entities-changed {"project_id":"P","entities":["task"]})"}));
}

}  // namespace
}  // namespace kestrune::api

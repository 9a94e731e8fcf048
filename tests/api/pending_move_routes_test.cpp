// The page's routes of proposed moves through the real router: the list of waiting proposals, the
// user's confirmation and dismissal with their refusals, and the page notice of a decision.
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "support/eventually.hpp"
#include "support/page_notices.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::api::handlers {
namespace {

using namespace std::chrono_literals;
using testing::kTestToken;
using Headers = std::vector<std::pair<std::string, std::string>>;

// S (in review) holds src/a.rs; T is an open ticket the developer wrote; Z belongs to project Q.
constexpr const char* kMoveSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('Q', 'Q', '');
INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), ('QH', 'Q', 'q', 1);
INSERT INTO task (id, phase_id, name, status, created_at) VALUES
    ('S', 'PH', 'source', 'review', '2025-01-01T00:00:00.000Z'),
    ('T', 'PH', 'target', 'in_progress', '2025-01-01T00:00:00.000Z'),
    ('Z', 'QH', 'elsewhere', 'in_progress', '2025-01-01T00:00:00.000Z');
INSERT INTO sync_op (op_id, project_id, device_id, counter, entity, entity_id, kind, payload, actor, created_at)
    VALUES ('d:1', 'P', 'd', 1, 'task', 'T', 'create', '{}', 'user', '2025-01-01T00:00:00.000Z');
INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,
    explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal)
    VALUES ('R1', 'S', 'P', 'review', '2025-02-01T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', '[]', '[]', '{}', 'review');
INSERT INTO change_event (project_id, session_id, source, change_type, file_path, matched_task_id, provenance_class)
    VALUES ('P', 'S1', 'file_watch', 'file_modify', 'src/a.rs', 'S', 'agent');
INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, session_id, source,
    status, created_at, decided_at) VALUES
    ('m2', 'P', 'R1', 'src/b.rs', 'S', 'T', 'b2', 'S9', 'same_blob', 'pending', '2025-02-02T00:00:00.000Z', NULL),
    ('m1', 'P', 'R1', 'src/a.rs', 'S', 'T', NULL, NULL, 'agent_justify', 'pending', '2025-02-01T00:00:00.000Z', NULL),
    ('mz', 'P', 'R1', 'src/a.rs', 'S', 'Z', NULL, NULL, 'agent_justify', 'pending', '2025-02-03T00:00:00.000Z', NULL),
    ('done', 'P', 'R1', 'src/c.rs', 'S', 'T', NULL, NULL, 'user', 'confirmed', '2025-01-05T00:00:00.000Z',
     '2025-01-05T00:00:00.000Z');
)sql";

// The expected text of a waiting move, with its keys in the order the route writes them.
// decided_at stays null until the user decides.
constexpr const char* kM1 =
    R"({"id":"m1","receipt_id":"R1","path":"src/a.rs","from_task_id":"S","to_task_id":"T","source":"agent_justify",)"
    R"("status":"pending","created_at":"2025-02-01T00:00:00.000Z","decided_at":null})";
// The seed gives m2 a blob_oid and a session_id as well. Neither appears here, so the list does
// not pass them on to the page.
constexpr const char* kM2 =
    R"({"id":"m2","receipt_id":"R1","path":"src/b.rs","from_task_id":"S","to_task_id":"T","source":"same_blob",)"
    R"("status":"pending","created_at":"2025-02-02T00:00:00.000Z","decided_at":null})";

// The message is inserted without JSON escaping, so it must not contain quotes or backslashes.
std::string move_error_body(const char* code, const std::string& message) {
    return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + message + R"("}})";
}

// Each test works on its own seeded database. Requests go through the router, while text() and
// statuses() read the tables behind it and notices_ collects what the page is told.
class PendingMoveRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(kMoveSeed);
        router_ = build_router(state_);
        // The collector needs the entity events of a finished state, which is why it is an
        // optional filled here and not built with the fixture.
        notices_.emplace(*state_->entity_events);
    }
    // Ends the collector while the state it listens to is still alive.
    void TearDown() override { notices_.reset(); }

    Response list(const std::string& project) {
        return testing::run(router_, testing::make_request("GET", "/api/v1/internal/projects/" + project + "/pending-moves",
                                                           {{"X-Kestrune-Local-Token", kTestToken}}));
    }
    // A null actor leaves the header out, which differs from sending a wrong one. The defaults
    // describe the user acting from the page, the combination that is allowed to decide.
    Response decide(const std::string& id, const std::string& action, const char* actor = "user",
                    bool with_capability = true) {
        Headers headers = {{"X-Kestrune-Local-Token", kTestToken}};
        if (actor) headers.emplace_back("X-Kestrune-Actor", actor);
        if (with_capability) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        return testing::run(router_,
                            testing::make_request("PUT", "/api/v1/internal/pending-moves/" + id + "/" + action, headers));
    }
    std::string text(const std::string& sql) { return testing::query_text(*state_, sql); }
    // Puts all moves on one line in id order, so a single comparison covers the table. For the
    // seed that is "done:confirmed m1:pending m2:pending mz:pending".
    std::string statuses() { return text("SELECT group_concat(id || ':' || status, ' ') FROM "
                                          "(SELECT id, status FROM pending_move ORDER BY id)"); }

    std::shared_ptr<app::AppState> state_;
    Router router_;
    std::optional<kestrune::testing::PageNotices> notices_;
};

TEST_F(PendingMoveRoutesTest, ListsOnlyWaitingMovesOldestFirst) {
    Response waiting = list("P");
    EXPECT_EQ(waiting.status(), 200);
    EXPECT_EQ(*waiting.http.headers.find("content-type"), "application/json");
    // The seed inserts m2 before m1, so m1 in front shows that the answer does not simply follow
    // the order of insertion. The third move, mz, is listed although its target belongs to another
    // project; that is checked when it is confirmed.
    EXPECT_TRUE(waiting.http.body.starts_with(std::string("[") + kM1 + "," + kM2 + ",{\"id\":\"mz\""))
        << waiting.http.body;
    EXPECT_EQ(waiting.http.body.find("\"done\""), std::string::npos) << "a decided move is not listed";
    // An unknown project gives an empty list, not an error body.
    EXPECT_EQ(list("nope").http.body, "[]");
}

TEST_F(PendingMoveRoutesTest, ConfirmMovesTheFileOnceAndTellsThePage) {
    Response confirmed = decide("m1", "confirm");
    ASSERT_EQ(confirmed.status(), 200) << confirmed.http.body;
    // The decision time comes from the clock, so the comparison stops after the "20" that starts
    // the year.
    EXPECT_TRUE(confirmed.http.body.starts_with(
        R"({"id":"m1","receipt_id":"R1","path":"src/a.rs","from_task_id":"S","to_task_id":"T",)"
        R"("source":"agent_justify","status":"confirmed","created_at":"2025-02-01T00:00:00.000Z","decided_at":"20)"))
        << confirmed.http.body;
    // The seed has a single change_event row, for src/a.rs under S, so no filter is needed.
    // Confirming has to hand that row to T as well as change the move's status.
    EXPECT_EQ(text("SELECT matched_task_id FROM change_event"), "T");
    // Taking the notice here also clears the way for the check at the end, which expects no
    // further one.
    EXPECT_EQ(notices_->take(1),
              (std::vector<std::string>{R"(entities-changed {"project_id":"P","entities":["task_report"]})"}));

    // A decision is final in both directions: after a confirmation, confirming again and
    // dismissing get the same conflict.
    Response again = decide("m1", "confirm");
    EXPECT_EQ(again.status(), 409);
    EXPECT_EQ(again.http.body, move_error_body("CONFLICT", "pending move m1 was already decided"));
    EXPECT_EQ(decide("m1", "dismiss").http.body, move_error_body("CONFLICT", "pending move m1 was already decided"));
    EXPECT_TRUE(notices_->take(0).empty()) << "a refused decision tells the page nothing";
}

TEST_F(PendingMoveRoutesTest, DismissOnlyMarksTheMove) {
    Response dismissed = decide("m2", "dismiss");
    ASSERT_EQ(dismissed.status(), 200) << dismissed.http.body;
    EXPECT_NE(dismissed.http.body.find(R"("status":"dismissed","created_at":"2025-02-02T00:00:00.000Z","decided_at":"20)"),
              std::string::npos)
        << dismissed.http.body;
    // The recorded change still belongs to S: a dismissal updates the proposal and leaves the
    // file's history alone.
    EXPECT_EQ(text("SELECT matched_task_id FROM change_event"), "S");
    // The page is told about a dismissal too, since its list of waiting moves has become shorter.
    EXPECT_EQ(notices_->take(1).size(), 1u);
    // The reverse of the test above: a dismissed move can no longer be confirmed.
    EXPECT_EQ(decide("m2", "confirm").status(), 409);
}

TEST_F(PendingMoveRoutesTest, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        const char* id;
        const char* action;
        const char* actor;
        bool with_capability;
        int status;
        // An empty body means that only the status is compared.
        std::string body;
    };
    // The cases go from who is asking to what is asked for. The last two have a valid user and a
    // waiting move but cannot be carried out: mz points to Z, whose phase belongs to project Q,
    // and m2 concerns src/b.rs, for which the seed has no change_event row.
    const Case cases[] = {
        {"without the page's capability", "m1", "confirm", "user", false, 403, ""},
        // The actor comes first: an agent does not learn whether the id exists.
        {"an agent", "nope", "confirm", "agent", true, 403,
         move_error_body("FORBIDDEN", "only the user confirms or dismisses a proposed move")},
        {"no actor", "m1", "dismiss", nullptr, true, 403,
         move_error_body("FORBIDDEN", "only the user confirms or dismisses a proposed move")},
        {"the system", "m1", "confirm", "system", true, 403,
         move_error_body("FORBIDDEN", "only the user confirms or dismisses a proposed move")},
        {"unknown move", "nope", "dismiss", "user", true, 404, move_error_body("NOT_FOUND", "pending move nope not found")},
        {"target outside the project", "mz", "confirm", "user", true, 409,
         move_error_body("CONFLICT", "the target ticket no longer exists; keep the file where it is")},
        {"no row left to move", "m2", "confirm", "user", true, 409,
         move_error_body("CONFLICT", "no row of that file is left to move; keep it where it is")},
    };
    // Taken once before the loop, so the comparison afterwards covers the combined effect of all
    // refusals.
    const std::string before = statuses();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Response refused = decide(c.id, c.action, c.actor, c.with_capability);
        EXPECT_EQ(refused.status(), c.status);
        // The status is compared in every case, the body only where the case gives one.
        if (!c.body.empty()) {
            EXPECT_EQ(refused.http.body, c.body);
        }
    }
    // Covers the four seeded moves at once. The conflicts matter most here, because a confirmation
    // that fails late must not leave its move marked as decided.
    EXPECT_EQ(statuses(), before);
    EXPECT_EQ(text("SELECT matched_task_id FROM change_event"), "S");
    // A move its target can no longer take can still be dismissed.
    EXPECT_EQ(decide("mz", "dismiss").status(), 200);
}

TEST_F(PendingMoveRoutesTest, AClosedTargetKeepsTheMoveWaiting) {
    {
        // The inner block gives the lock back before decide() runs. If the request needed the same
        // lock while the test still held it, neither could go on.
        auto held = db::db_lock_guard(*state_->db, "test::exec");
        // T is open when the move is proposed and closes only now, so a refusal shows that the
        // target is checked at the time of the decision.
        ASSERT_TRUE(held.guard->execute_batch("UPDATE task SET status = 'done' WHERE id = 'T'"));
    }
    Response refused = decide("m1", "confirm");
    EXPECT_EQ(refused.status(), 409);
    // One message covers two reasons. The closed status is the one that applies here, as the
    // seeded sync_op still names the user as the creator of T.
    EXPECT_EQ(refused.http.body,
              move_error_body("CONFLICT", "the target ticket is closed or no longer human-authored; keep the file where it is"));
    // The refusal does not use up the proposal: it stays pending, and the user can still decide on
    // it later.
    EXPECT_EQ(text("SELECT status FROM pending_move WHERE id = 'm1'"), "pending");
}

}  // namespace
}  // namespace kestrune::api::handlers

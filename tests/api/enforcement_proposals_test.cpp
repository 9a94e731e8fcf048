// The page's proposal routes through the real router: the list, and accepting or rejecting a
// proposal as a local write (recorded, announced, refused by a shared project's role rule, and
// settled once).
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "support/page_notices.hpp"
#include "sync/entity_events.hpp"
#include "support/capability_refusal.hpp"

namespace kestrune::api::handlers {
namespace {

using namespace std::chrono_literals;
using testing::kTestToken;
using Headers = std::vector<std::pair<std::string, std::string>>;

// By creation time P's order is e2, e1, e3, which is not the order of insertion. e1 carries the
// text of the constraint it targets, which the stale check needs; e3 is already settled; eq
// belongs to Q and must not appear in P's list.
constexpr const char* kProposalSeed = R"sql(
INSERT INTO project (id, name, goal_statement, constraints) VALUES
    ('P', 'Project', 'goal', '["No network calls"]'), ('Q', 'Other', 'goal', '[]');
INSERT INTO enforcement_proposal (id, project_id, target_kind, target_ref, payload, enforceable, reason, status, source,
                                  created_at, item_text) VALUES
    ('e1', 'P', 'constraint', 'constraints[0]', '{"pattern":"axios"}', 1, 'network libraries', 'pending', 'quorbcoder',
     '2025-01-02T00:00:00.000Z', 'No network calls'),
    ('e2', 'P', 'constraint', 'constraints[0]', '{"pattern":"fetch"}', 0, '', 'pending', 'import',
     '2025-01-03T00:00:00.000Z', ''),
    ('e3', 'P', 'constraint', 'constraints[0]', '{"pattern":"got"}', 1, '', 'rejected', 'manual',
     '2025-01-01T00:00:00.000Z', ''),
    ('eq', 'Q', 'phase', 'nope', '{}', 1, '', 'pending', 'manual', '2025-01-01T00:00:00.000Z', '');
)sql";

// The exact form in which e1 is served: the payload stays a string with its quotes escaped, and
// the stored enforceable value 1 becomes true. The tests compare it byte for byte, so member order
// counts.
constexpr const char* kE1 =
    R"({"id":"e1","project_id":"P","target_kind":"constraint","target_ref":"constraints[0]",)"
    R"("payload":"{\"pattern\":\"axios\"}","enforceable":true,"reason":"network libraries","status":"pending",)"
    R"("source":"quorbcoder","created_at":"2025-01-02T00:00:00.000Z","item_text":"No network calls"})";

// The message is inserted without JSON escaping, so it must hold no double quotes or backslashes.
std::string error_body(const char* code, const std::string& message) {
    return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + message + R"("}})";
}

// Requests go through the real router, while the plan, the proposals and the operation log are
// read straight from the database, so a test sees what was stored and not only what was answered.
class EnforcementProposalRoutesTest : public ::testing::Test {
protected:
    // The order matters: the router is built from the state, and the notices attach to the state's
    // event source, so both need the state first. The seed is already in place when listening
    // starts.
    void SetUp() override {
        state_ = testing::test_state_with_main_db(kProposalSeed);
        router_ = build_router(state_);
        notices_.emplace(*state_->entity_events);
    }
    // Stops listening while the state whose event source it was given still exists.
    void TearDown() override { notices_.reset(); }

    // The query is passed with its leading question mark, or empty to send none.
    Response list(const std::string& query) {
        return testing::run(router_, testing::make_request("GET", "/api/v1/internal/enforcement/proposals" + query,
                                                           {{"X-Kestrune-Local-Token", kTestToken}}));
    }
    // The local token is sent in either case, so a refusal without the capability is due to the
    // capability alone. The actor header is what the recorded operation shows as "user".
    Response settle(const std::string& id, const std::string& action, bool with_capability = true) {
        Headers headers = {{"X-Kestrune-Local-Token", kTestToken}, {"X-Kestrune-Actor", "user"}};
        if (with_capability) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        return testing::run(router_, testing::make_request(
                                         "POST", "/api/v1/internal/enforcement/proposals/" + id + "/" + action, headers));
    }

    // The guard is released on return, before the test sends its next request, which needs the
    // same lock. A failed ASSERT leaves only this helper, not the calling test.
    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*state_->db, "test::exec");
        ASSERT_TRUE(held.guard->execute_batch(sql));
    }
    std::string text(const std::string& sql) {
        auto held = db::db_lock_guard(*state_->db, "test::text");
        auto value = held.guard->query_value(sql);
        if (!value) return "error: " + value.error().to_string();
        if (!*value) return "<none>";
        if (const auto* s = std::get_if<std::string>(&**value)) return *s;
        if (const auto* i = std::get_if<std::int64_t>(&**value)) return std::to_string(*i);
        return "NULL";
    }
    std::string status(const char* id) {
        return text(std::string("SELECT status FROM enforcement_proposal WHERE id = '") + id + "'");
    }
    std::string constraints() { return text("SELECT constraints FROM project WHERE id = 'P'"); }
    std::string operations() { return text("SELECT count(*) FROM sync_op"); }


    std::shared_ptr<app::AppState> state_;
    Router router_;
    // An optional because its event source exists only once SetUp has made the state.
    std::optional<kestrune::testing::PageNotices> notices_;
};

TEST_F(EnforcementProposalRoutesTest, ListsAProjectsProposalsNewestFirst) {
    Response all = list("?project_id=P");
    EXPECT_EQ(all.status(), 200);
    EXPECT_EQ(*all.http.headers.find("content-type"), "application/json");
    EXPECT_TRUE(all.http.body.starts_with(R"([{"id":"e2",)")) << all.http.body;
    // The commas around e1 pin it between e2 and e3, so the whole order is e2, e1, e3.
    EXPECT_NE(all.http.body.find(std::string(",") + kE1 + ",{\"id\":\"e3\","), std::string::npos) << all.http.body;
    EXPECT_EQ(all.http.body.find("\"eq\""), std::string::npos) << "another project's proposal";

    // The body is only a prefix of the answer, so a list case needs to name just its first row.
    struct Case {
        const char* query;
        int status;
        std::string body;
    };
    // A known status without rows gives an empty list, while an unknown status is a validation
    // error. A missing project_id fails while the query is read, so its answer is plain text and
    // not the JSON error form.
    const Case cases[] = {
        {"?project_id=P&status=rejected", 200, R"([{"id":"e3",)"},
        {"?project_id=P&status=accepted", 200, "[]"},
        {"?project_id=nope", 404, error_body("NOT_FOUND", "project not found: nope")},
        {"?project_id=P&status=open", 400,
         error_body("VALIDATION_ERROR", "invalid status filter 'open': must be pending, accepted or rejected")},
        {"", 400, "Failed to deserialize query string: missing field `project_id`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Response answer = list(c.query);
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_TRUE(answer.http.body.starts_with(c.body)) << answer.http.body;
    }
    // The start and the end together fix the filtered list: e2 first, e1 last, and the rejected e3
    // no longer behind it.
    const std::string pending = list("?project_id=P&status=pending").http.body;
    EXPECT_TRUE(pending.starts_with(R"([{"id":"e2",)")) << pending;
    EXPECT_TRUE(pending.ends_with(std::string(",") + kE1 + "]")) << pending;
}

TEST_F(EnforcementProposalRoutesTest, AcceptWritesThePlanAsARecordedAndAnnouncedOperation) {
    Response accepted = settle("e1", "accept");
    ASSERT_EQ(accepted.status(), 200) << accepted.http.body;
    std::string expected = kE1;
    // The answer is the same proposal with only its status changed; 7 is the length of "pending",
    // whose first occurrence in the text is the status value.
    expected.replace(expected.find("pending"), 7, "accepted");
    EXPECT_EQ(accepted.http.body, expected);
    // The plain constraint string is replaced by an object that keeps its text and takes the
    // pattern from the proposal's payload.
    EXPECT_EQ(constraints(), R"([{"constraint":"No network calls","pattern":"axios"}])");
    // The operation records the call, its name and its arguments, and not the changed plan.
    EXPECT_EQ(text("SELECT kind || ' ' || entity || ' ' || entity_id || ' ' || actor || ' ' || payload FROM sync_op"),
              R"(domain enforcement_proposal e1 user {"args":{"proposal_id":"e1"},"name":"accept_proposal"})");
    // Taking the notices also empties them, so the later check that none are left covers only the
    // refused settlements.
    EXPECT_EQ(notices_->take(),
              (std::vector<std::string>{R"(entities-changed {"project_id":"P","entities":["enforcement_proposal"]})"}));

    Response again = settle("e1", "accept");
    EXPECT_EQ(again.status(), 409);
    EXPECT_EQ(again.http.body,
              error_body("CONFLICT", "invalid proposal state: enforcement proposal e1 is not pending (status: accepted)"));
    Response reject_settled = settle("e1", "reject");
    EXPECT_EQ(reject_settled.status(), 409);
    EXPECT_EQ(operations(), "1") << "a refused settlement records nothing";
    EXPECT_TRUE(notices_->take().empty());
}

TEST_F(EnforcementProposalRoutesTest, RejectChangesOnlyTheStatus) {
    // A rejection is also recorded as an operation, but the constraint keeps its plain string
    // form, and the proposal cannot be accepted afterwards.
    Response rejected = settle("e2", "reject");
    ASSERT_EQ(rejected.status(), 200) << rejected.http.body;
    EXPECT_TRUE(rejected.http.body.find(R"("status":"rejected")") != std::string::npos) << rejected.http.body;
    EXPECT_EQ(constraints(), R"(["No network calls"])");
    EXPECT_EQ(text("SELECT json_extract(payload, '$.name') FROM sync_op"), "reject_proposal");
    EXPECT_EQ(settle("e2", "accept").status(), 409);
}

// Refusals answer before or instead of the write and leave the plan, the proposal and the
// operation log as they were.
TEST_F(EnforcementProposalRoutesTest, RefusedSettlementsChangeNothing) {
    // The setup is SQL run after the common reset, and the body is a prefix, which lets the role
    // cases check the error code without the message.
    struct Case {
        const char* name;
        const char* setup;
        const char* id;
        bool with_capability;
        int status;
        std::string body;
    };
    // The shared project's rule is stricter than write access: a viewer is told the project is
    // read-only, but an editor is refused too, with a different code. In the stale case the plan
    // says "No network" while e1 was derived from "No network calls".
    const Case cases[] = {
        {"without the page's capability", "", "e1", false, 403, kestrune::testing::capability_refusal_body()},
        {"unknown proposal", "", "nope", true, 404, error_body("NOT_FOUND", "enforcement proposal not found: nope")},
        {"viewer on a shared project",
         "INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache, status) "
         "VALUES ('P', 'cloud', 'org', 'viewer', 'connected')",
         "e1", true, 403, R"({"error":{"code":"PROJECT_READ_ONLY",)"},
        {"editor on a shared project",
         "INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache, status) "
         "VALUES ('P', 'cloud', 'org', 'editor', 'connected')",
         "e1", true, 403, R"({"error":{"code":"PROJECT_MAINTAINER_ONLY",)"},
        // Found only by the write itself: its operation was built, and its counter value goes back
        // with it.
        {"stale item text", R"(UPDATE project SET constraints = '["No network"]' WHERE id = 'P')", "e1", true, 409,
         error_body("CONFLICT", "stale proposal: item text changed since derivation")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case first. Without it a viewer or editor role would carry over and
        // refuse the next case for the wrong reason.
        exec(std::string(R"(DELETE FROM sync_state; UPDATE project SET constraints = '["No network calls"]' WHERE id = 'P';)") +
             c.setup);
        // Read after the setup, since the stale case changes the constraints itself.
        const std::string plan_before = constraints();
        Response refused = settle(c.id, "accept", c.with_capability);
        EXPECT_EQ(refused.status(), c.status);
        EXPECT_TRUE(refused.http.body.starts_with(c.body)) << refused.http.body;
        EXPECT_EQ(status("e1"), "pending");
        EXPECT_EQ(constraints(), plan_before);
        EXPECT_EQ(operations(), "0");
    }
    EXPECT_TRUE(notices_->take().empty());
    EXPECT_EQ(text("SELECT counter FROM device"), "<none>") << "no refused write kept a device counter";

    // A maintainer settles on the shared project.
    exec(R"(UPDATE project SET constraints = '["No network calls"]' WHERE id = 'P'; DELETE FROM sync_state;)"
         "INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache, status) "
         "VALUES ('P', 'cloud', 'org', 'maintainer', 'connected')");
    // The constraints had to be put back before this: the stale case ran last and left "No
    // network", which would answer 409 even to a maintainer.
    EXPECT_EQ(settle("e1", "accept").status(), 200);
    EXPECT_EQ(status("e1"), "accepted");
}

}  // namespace
}  // namespace kestrune::api::handlers

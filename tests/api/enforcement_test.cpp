// The enforcement-coverage routes of both sets, through the real router.
#include "api/handlers/enforcement.hpp"

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"

namespace kestrune::api::handlers {
namespace {

using testing::kTestToken;

// The parentheses matter: they give 64 copies of the letter, while braces would give a string of
// two characters.
const std::string kTokenP(64, 'a');
const std::string kTokenQ(64, 'b');

// P has two constraints, but only the object with a pattern counts as enforceable; the plain text
// does not. Its one decision has a forbids list, so it counts in both decision figures. The rest
// stays at zero.
constexpr const char* kCountersOfP =
    R"({"constraints_total":2,"constraints_enforceable":1,"non_goals_total":0,"non_goals_enforceable":0,)"
    R"("decisions_total":1,"decisions_enforceable":1,"phases_total":0,"phases_enforceable":0,)"
    R"("spec_docs_total":0,"spec_docs_enforceable":0})";
constexpr const char* kTokenMismatch =
    R"({"error":{"code":"FORBIDDEN","message":"project token does not match requested project"}})";

// One state and router serve both route sets, so the internal and token-bound answers come from
// the same rows.
class EnforcementCoverageRoutesTest : public ::testing::Test {
protected:
    // Each project gets its own token, which lets a test ask for one project with the other's
    // token.
    void SetUp() override {
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement, mcp_token, constraints) VALUES "
            "('P', 'Project', 'goal', '" + kTokenP + R"(', '["No network calls", {"constraint":"x","pattern":"axios"}]'),)"
            "('Q', 'Other', 'goal', '" + kTokenQ + "', '[]');"
            R"(INSERT INTO decision_log (id, project_id, decision, made_by, forbids) VALUES ('d1', 'P', 'SQLite', 'user', '["mysql"]');)");
        router_ = build_router(state_);
    }

    // The internal route is opened by the local token and learns its project from the query alone.
    Response internal(const std::string& query) {
        return testing::run(router_, testing::make_request("GET", "/api/v1/internal/enforcement/coverage" + query,
                                                           {{"X-Kestrune-Local-Token", kTestToken}}));
    }
    // Here the token itself names the project, so the query may be empty.
    Response mcp(const std::string& token, const std::string& query) {
        return testing::run(router_, testing::make_request("GET", "/api/v1/mcp/enforcement/coverage" + query,
                                                           {{"X-Kestrune-Project-Token", token}}));
    }
    void exec(const char* sql) {
        auto held = db::db_lock_guard(*state_->db, "test::exec");
        ASSERT_TRUE(held.guard->execute_batch(sql));
    }

    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(EnforcementCoverageRoutesTest, InternalRouteAnswersTheTenCountersInOrder) {
    Response counted = internal("?project_id=P");
    EXPECT_EQ(counted.status(), 200);
    EXPECT_EQ(*counted.http.headers.find("content-type"), "application/json");
    EXPECT_EQ(counted.http.body, kCountersOfP);

    Response unknown = internal("?project_id=nope");
    EXPECT_EQ(unknown.status(), 404);
    EXPECT_EQ(unknown.http.body, R"({"error":{"code":"NOT_FOUND","message":"project not found: nope"}})");

    Response no_project = internal("");
    EXPECT_EQ(no_project.status(), 400);
    EXPECT_EQ(no_project.http.body, "Failed to deserialize query string: missing field `project_id`");
}

TEST_F(EnforcementCoverageRoutesTest, McpRouteServesOnlyItsTokensProject) {
    // Without a project_id the token's own project is used; naming that same project gives the
    // same counters.
    for (const char* query : {"", "?project_id=P"}) {
        SCOPED_TRACE(query);
        Response own = mcp(kTokenP, query);
        EXPECT_EQ(own.status(), 200);
        EXPECT_EQ(own.http.body, kCountersOfP);
    }
    // The answer is the same for a project that exists and one that does not, so it does not tell
    // the caller which ids are in use.
    for (const char* query : {"?project_id=P", "?project_id=nope"}) {
        SCOPED_TRACE(query);
        Response other = mcp(kTokenQ, query);
        EXPECT_EQ(other.status(), 403);
        EXPECT_EQ(other.http.body, kTokenMismatch);
    }
    // The mismatch is refused before any plan table is read: with one gone, only a request that
    // reaches the computation fails.
    exec("DROP TABLE decision_log;");
    EXPECT_EQ(mcp(kTokenQ, "?project_id=P").http.body, kTokenMismatch);
    // Q has no decisions, but counting them still reads the dropped table, so the request fails.
    // This proves that the 403 above came before that read.
    Response broken = mcp(kTokenQ, "");
    EXPECT_EQ(broken.status(), 500);
    EXPECT_TRUE(broken.http.body.starts_with(R"({"error":{"code":"INTERNAL_ERROR")")) << broken.http.body;
}

TEST_F(EnforcementCoverageRoutesTest, PoisonedLockIsAnInternalError) {
    // From here on each attempt to take the database lock fails, and the route turns that into an
    // answer instead of letting it escape.
    kestrune::testing::poison_db_lock(*state_->db);
    Response poisoned = internal("?project_id=P");
    EXPECT_EQ(poisoned.status(), 500);
    EXPECT_EQ(poisoned.http.body,
              R"({"error":{"code":"INTERNAL_ERROR","message":"poisoned lock: another task failed inside"}})");
}

}  // namespace
}  // namespace kestrune::api::handlers

// The digest route through the real router: the answer's JSON form (member order, the members an
// item leaves out, the bucket view) and the unknown project.
#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "util/time.hpp"

namespace kestrune::api::handlers {
namespace {

using testing::kTestToken;

// Compares the weekly digest of a project with the exact text expected. seed() must come first in
// a test, since it builds both the state and the router that get() uses. It lays down project P
// with two tasks in review and appends the test's own rows; monday() then supplies the week start
// the answer should carry.
class PolicyDigestRoutesTest : public ::testing::Test {
protected:
    // The extra SQL runs at the end of the same script, so it may refer to P, PH, A and B.
    void seed(const std::string& sql) {
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
            "INSERT INTO task (id, phase_id, name, status) VALUES ('A', 'PH', 'Ticket \"A\"', 'review'),"
            "  ('B', 'PH', 'Ticket B', 'review');" + sql);
        router_ = build_router(state_);
    }
    Response get(const std::string& project) {
        return testing::run(router_, testing::make_request("GET", "/api/v1/internal/projects/" + project + "/digest",
                                                           {{"X-Kestrune-Local-Token", kTestToken}}));
    }
    // Finds the Monday of the current week in UTC by going back six days and then forward to the
    // next Monday, staying put if already on one. From Wednesday the 10th that is Thursday the
    // 4th, then Monday the 8th; from Sunday the 14th it is Monday the 8th directly.
    std::string monday() {
        return testing::query_text(*state_, "SELECT strftime('%Y-%m-%dT00:00:00.000Z', 'now', '-6 days', 'weekday 1')");
    }

    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(PolicyDigestRoutesTest, AnswersTheWeekTheItemsAndTheBucket) {
    seed("");
    Response empty = get("P");
    EXPECT_EQ(empty.status(), 200);
    // A text comparison, so the member order, the form 1.0 and the written null all count. With no
    // decisions stored the items are an empty array, not a missing member.
    EXPECT_EQ(empty.http.body,
              R"({"week_start":")" + monday() + R"(","items":[],"interrupts":{"tokens":1.0,"next_refill":null}})");

    Response unknown = get("nope");
    EXPECT_EQ(unknown.status(), 404);
    EXPECT_EQ(unknown.http.body, R"({"error":{"code":"NOT_FOUND","message":"project not found: nope"}})");
}

TEST_F(PolicyDigestRoutesTest, AnItemWritesDetailAndMovesOnlyWhenItHasThem) {
    // One instant serves for the receipt and the decision. It places both in the current week and
    // returns verbatim as decided_at.
    const std::string now = util::time::now_rfc3339_millis();
    // One receipt and one decision are stored, yet two items are expected. The decision's
    // justification gives below_guard; the fact naming src/a.rs and task B gives
    // same_work_elsewhere.
    seed("INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
         "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) VALUES "
         "('r1', 'A', 'P', 'review', '" + now + "', 'j', 'h', '[]', '{}', '[]', "
         "'[{\"evidence\":[\"src/a.rs\",\"B\"],\"fact\":\"same content committed under Ticket B trailer this phase\"}]', "
         "'[]', '{}', 'review');"
         "INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, week_start, decided_at, justification_json) "
         "VALUES ('r1', 'P', 0.5, 'digest', '" + now + "', '" + now + "', '{\"reason\":\"below_guard\"}');");
    Response answer = get("P");
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    // Both items stem from the same receipt and so start with the same members. The quotes in the
    // task name check the escaping.
    const std::string common = R"({"receipt_id":"r1","task_id":"A","task_name":"Ticket \"A\"",)";
    // The first item has no moves member at all, and neither has detail. Inside a move, by
    // contrast, an absent move_id is written as null. The name "Ticket B" is looked up from the id
    // in the evidence.
    EXPECT_EQ(answer.http.body,
              R"({"week_start":")" + monday() + R"(","items":[)" + common +
                  R"("rung":"digest","posterior":0.5,"decided_at":")" + now +
                  R"(","reason":"below_guard","was_this_drift":false,"latest":true},)" + common +
                  R"("rung":"digest","posterior":0.5,"decided_at":")" + now +
                  R"(","reason":"same_work_elsewhere","was_this_drift":false,"latest":true,)"
                  R"("moves":[{"path":"src/a.rs","to_task_id":"B","to_task_name":"Ticket B","move_id":null}]}],)"
                  R"("interrupts":{"tokens":1.0,"next_refill":null}})");
}

}  // namespace
}  // namespace kestrune::api::handlers

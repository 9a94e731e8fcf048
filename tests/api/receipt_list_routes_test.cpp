// The receipt list and dismissal routes through the real router: the flag refusals and their
// order, the answer's form, and the UI capability in front of a dismissal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "support/query_rows.hpp"

namespace kestrune::api::receipt_list_routes_tests {
namespace {

using nlohmann::json;
using testing::kTestToken;

// Every test starts from the same two receipts and no dismissal. The calls of one test share the
// database, so a dismissal made by one request is seen by the next list.
class ReceiptListRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // r1: an empty unattributed receipt of t1; r2: a review receipt of t2 that awaits the developer.
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', '');"
            "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph1', 'P', 'Build', 1, 'active');"
            "INSERT INTO task (id, phase_id, name, status, created_at) VALUES"
            " ('t1', 'ph1', 'Login', 'review', '2026-03-01T09:00:00.000Z'),"
            " ('t2', 'ph1', 'Other', 'review', '2026-03-01T09:00:00.000Z');"
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,"
            " explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json)"
            " VALUES ('r1', 't1', 'P', 'review', '2026-03-01T10:00:00.000Z', 'local', 'h', '[]', '[]', '[]', '[]',"
            " '{}', '{\"sessions\":0,\"touches\":0,\"change_events\":0,\"commits\":0,\"claims\":false}',"
            " 'unattributed', '{}'),"
            " ('r2', 't2', 'P', 'review', '2026-03-01T11:00:00.000Z', 'local', 'h', '[]', '[]', '[]', '[]',"
            " '{}', '{\"sessions\":1}', 'review', '{}');");
    }

    // The local token goes with every call and the UI capability only on request, so a 403 without
    // it can be put down to the capability alone. The path is given relative to the internal
    // prefix.
    Response call(std::string method, std::string path, bool with_capability = false) {
        const Router router = build_router(state_);
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken}};
        // The capability is taken from the same state that the router was built on, so the two
        // always match.
        if (with_capability) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/internal" + path, headers), "");
    }
    std::vector<std::string> ids(const std::string& query) {
        const Response answer = call("GET", "/receipts?" + query);
        // An ASSERT cannot be used in a function that returns a value, so after a wrong status the
        // code goes on and parses whatever body came back.
        EXPECT_EQ(answer.status(), 200) << answer.http.body;
        std::vector<std::string> out;
        // The parsed document needs a name: looping over a member of a temporary would leave the
        // loop with a reference to a destroyed object.
        const json parsed = json::parse(answer.http.body);
        for (const auto& view : parsed["receipts"]) out.push_back(view["id"]);
        return out;
    }
    std::vector<std::string> rows(const std::string& sql) {
        // The lock is held until the rows have been read and is released on return, so a later
        // request can take it.
        auto held = db::lock_db(*state_->db, "test");
        return kestrune::testing::query_rows(**held, sql);
    }

    std::shared_ptr<app::AppState> state_;
};

TEST_F(ReceiptListRoutesTest, SelectionsAnswerTheirViews) {
    // Without flags the list is not the full set: it gives the same receipt as awaiting=true, and
    // r1 is left out.
    EXPECT_EQ(ids("project_id=P"), (std::vector<std::string>{"r2"}));
    EXPECT_EQ(ids("project_id=P&awaiting=true"), (std::vector<std::string>{"r2"}));
    EXPECT_EQ(ids("project_id=P&no_evidence=true"), (std::vector<std::string>{"r1"}));
    // When both flags are set the result is r1 alone, as with no_evidence by itself; it is neither
    // the union nor the empty overlap of the two.
    EXPECT_EQ(ids("project_id=P&awaiting=true&no_evidence=true"), (std::vector<std::string>{"r1"}));
    EXPECT_TRUE(ids("project_id=P&quiet=true").empty());

    // Copies the single view, r2, out of the temporary document, so it stays valid for the checks
    // below.
    const json view = json::parse(call("GET", "/receipts?project_id=P").http.body)["receipts"][0];
    EXPECT_EQ(view["alert_state"], "not_checked");
    EXPECT_EQ(view["not_checked_reason"], "no_check");
    EXPECT_EQ(view["awaiting"], true);
    EXPECT_TRUE(view["dismissed_at"].is_null());
}

TEST_F(ReceiptListRoutesTest, RefusalsComeBeforeTheProject) {
    struct Case {
        std::string query;
        int status;
        std::string message;  // of the JSON error form; empty for the query reader's plain text
    };
    const std::string only_true = "only awaiting=true, no_evidence=true or quiet=true is supported";
    const std::string no_combo = "quiet=true cannot be combined with awaiting or no_evidence";
    // The rows fix the order of the checks. quiet=true with awaiting=false gets the message about
    // values, so a false flag is caught before the combination. Both kinds of refusal also answer
    // 400 for the unknown project nope, which gets its 404 only when the flags are in order.
    const Case cases[] = {
        {"project_id=P&awaiting=false", 400, only_true},
        {"project_id=nope&awaiting=false", 400, only_true},
        {"project_id=P&quiet=true&awaiting=false", 400, only_true},
        {"project_id=P&quiet=true&awaiting=true", 400, no_combo},
        {"project_id=nope&quiet=true&no_evidence=true", 400, no_combo},
        {"project_id=nope", 404, "project not found: nope"},
        {"awaiting=true", 400, ""},
        {"project_id=P&quiet=yes", 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Response answer = call("GET", "/receipts?" + c.query);
        EXPECT_EQ(answer.status(), c.status) << answer.http.body;
        if (!c.message.empty()) {
            EXPECT_EQ(json::parse(answer.http.body)["error"]["message"], c.message);
            // The code is compared for the 400 answers only, as the 404 row also has a message but
            // is no validation error.
            if (c.status == 400) {
                EXPECT_EQ(json::parse(answer.http.body)["error"]["code"], "VALIDATION_ERROR");
            }
        }
    }
}

TEST_F(ReceiptListRoutesTest, DismissalNeedsTheCapability) {
    // r1 can be dismissed, as the next call shows, so the missing capability is the only reason
    // for this refusal. The empty table confirms that it was refused before the write.
    EXPECT_EQ(call("PUT", "/receipts/r1/dismiss").status(), 403);
    EXPECT_TRUE(rows("SELECT receipt_id FROM receipt_dismissal").empty());

    const Response dismissed = call("PUT", "/receipts/r1/dismiss", true);
    ASSERT_EQ(dismissed.status(), 200) << dismissed.http.body;
    const json view = json::parse(dismissed.http.body);
    EXPECT_EQ(view["id"], "r1");
    EXPECT_TRUE(view["dismissed_at"].is_string());
    // Dismissing takes r1 out of the very selection that listed it, so the list takes the stored
    // dismissal into account.
    EXPECT_TRUE(ids("project_id=P&no_evidence=true").empty());

    struct Case {
        std::string id;
        int status;
        std::string code;
    };
    // Both requests carry the capability, so they get past the 403 and fail on the receipt itself:
    // r2 exists but may not be dismissed, while nope is unknown.
    for (const Case& c : {Case{"r2", 400, "VALIDATION_ERROR"}, Case{"nope", 404, "NOT_FOUND"}}) {
        SCOPED_TRACE(c.id);
        const Response refused = call("PUT", "/receipts/" + c.id + "/dismiss", true);
        EXPECT_EQ(refused.status(), c.status) << refused.http.body;
        EXPECT_EQ(json::parse(refused.http.body)["error"]["code"], c.code);
    }
    // Only the accepted dismissal has left a row; the two refused ones added none.
    EXPECT_EQ(rows("SELECT receipt_id FROM receipt_dismissal"), (std::vector<std::string>{"r1"}));
}

}  // namespace
}  // namespace kestrune::api::receipt_list_routes_tests

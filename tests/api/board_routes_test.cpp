// The verdict and board-state routes through the real router: the UI capability and the user
// actor in front of a verdict, the answers' JSON forms, and the board's refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "core/blocking_pool.hpp"
#include "support/query_rows.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::kTestToken;

// Runs against a migrated main database holding one project, with one task in review and one
// receipt without a verdict. Requests go through call(), which adds the local token but not the UI
// capability or an actor, so each test states those itself.
class BoardRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Parents are inserted before the rows that refer to them: project, phase, task, then
        // receipt. The task in review with its unjudged receipt is what the board test later sees
        // as orange and awaiting_verdict.
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', '');"
            "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph1', 'P', 'Build', 1, 'active');"
            "INSERT INTO task (id, phase_id, name, status, created_at) VALUES"
            " ('t1', 'ph1', 'Login', 'review', '2026-03-01T09:00:00.000Z');"
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,"
            " explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json)"
            " VALUES ('r1', 't1', 'P', 'review', '2026-03-01T10:00:00.000Z', 'local', 'h', '[]', '[]', '[]', '[]',"
            " '{}', '{\"sessions\":1,\"touches\":0,\"change_events\":0,\"commits\":0,\"claims\":false}', 'review',"
            " '{\"this_ticket\":[\"src/a.rs\"],\"vcs_count\":0,\"other\":[],\"unverified\":[]}');");
        // Set before any router exists, since call() builds one from the state for each request.
        state_->blocking_pool = std::make_shared<core::BlockingPool>(2);
    }

    Response call(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> extra,
                  std::string body = {}) {
        const Router router = build_router(state_);
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken}};
        for (auto& header : extra) headers.push_back(std::move(header));
        // A request without a body, such as the board's GET, sends no content type.
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/internal" + path, headers),
                            std::move(body));
    }
    Response verdict(std::vector<std::pair<std::string, std::string>> headers, const json& body) {
        return call("PUT", "/receipts/r1/verdict", std::move(headers), body.dump());
    }
    std::vector<std::string> rows(const std::string& sql) {
        // The lock is held until the rows are read and released on return, so a later request can
        // use the database.
        auto held = db::lock_db(*state_->db, "test");
        return kestrune::testing::query_rows(**held, sql);
    }
    std::pair<std::string, std::string> capability() { return {"X-Kestrune-UI-Capability", state_->ui_capability}; }

    std::shared_ptr<app::AppState> state_;
};

TEST_F(BoardRoutesTest, AVerdictNeedsTheCapabilityAndTheUser) {
    const json body = {{"verdict", "on_plan"}, {"note", "  fine  "}};
    // The right actor alone is not enough: the capability header is missing.
    EXPECT_EQ(verdict({{"X-Kestrune-Actor", "user:dev1"}}, body).status(), 403);
    // Without the capability the user header counts for nothing: the actor is an agent.
    const Response agent = verdict({capability(), {"X-Kestrune-Actor", "agent:claude"}}, body);
    EXPECT_EQ(agent.status(), 403);
    // Here the capability is present, so the refusal is about the actor, and the message says so.
    EXPECT_EQ(json::parse(agent.http.body)["error"]["message"], "only the user gives a receipt verdict");
    // Both refusals must come before anything is written.
    EXPECT_TRUE(rows("SELECT id FROM receipt_verdict").empty());

    const Response given = verdict({capability(), {"X-Kestrune-Actor", "user:dev1"}}, body);
    ASSERT_EQ(given.status(), 200) << given.http.body;
    const json view = json::parse(given.http.body);
    EXPECT_EQ(view["id"], "r1");
    EXPECT_EQ(view["verdict"]["verdict"], "on_plan");
    // The spaces around the note were trimmed before it was stored.
    EXPECT_EQ(view["verdict"]["note"], "fine");
    // A verdict also leaves a comment on the task. The actor user:dev1 is split into the kind
    // human and the detail dev1, on_plan is written out as "On plan", and the trimmed note follows
    // the dash. The helper joins the columns with a bar.
    EXPECT_EQ(rows("SELECT author_kind, author_detail, body FROM task_comment"),
              (std::vector<std::string>{"human|dev1|Receipt verdict: On plan \u2014 fine"}));
}

TEST_F(BoardRoutesTest, VerdictRefusalsAnswerTheirStatus) {
    struct Case {
        const char* name;
        std::string path;
        json body;
        int status;
        std::string code;
    };
    // Each row changes one thing in an otherwise acceptable request: the verdict word, a note of
    // 4001 characters, or the receipt id.
    const Case cases[] = {
        {"unknown word", "/receipts/r1/verdict", {{"verdict", "onplan"}}, 400, "VALIDATION_ERROR"},
        {"long note", "/receipts/r1/verdict", {{"verdict", "on_plan"}, {"note", std::string(4001, 'a')}}, 400,
         "VALIDATION_ERROR"},
        {"unknown receipt", "/receipts/nope/verdict", {{"verdict", "on_plan"}}, 404, "NOT_FOUND"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The actor is a plain "user" without a name. It passes as the user, since these rows get
        // 400 or 404 and not the 403 of an agent.
        const Response answered = call("PUT", c.path, {capability(), {"X-Kestrune-Actor", "user"}}, c.body.dump());
        EXPECT_EQ(answered.status(), c.status) << answered.http.body;
        EXPECT_EQ(json::parse(answered.http.body)["error"]["code"], c.code);
    }
}

TEST_F(BoardRoutesTest, TheBoardListsTicketsAndRefusesAnUnknownProject) {
    const Response board = call("GET", "/receipts/board-state?project_id=P", {});
    ASSERT_EQ(board.status(), 200) << board.http.body;
    // Compared as text, so the member order of a ticket is fixed too.
    EXPECT_EQ(board.http.body, R"({"tickets":[{"task_id":"t1","state":"orange","reason":"awaiting_verdict"}]})");

    const Response unknown = call("GET", "/receipts/board-state?project_id=Q", {});
    EXPECT_EQ(unknown.status(), 404);
    EXPECT_EQ(json::parse(unknown.http.body)["error"]["message"], "project not found: Q");
    // Leaving the project out is a malformed request and gives 400, while naming one that does not
    // exist gives 404.
    EXPECT_EQ(call("GET", "/receipts/board-state", {}).status(), 400);
}

}  // namespace
}  // namespace kestrune::api

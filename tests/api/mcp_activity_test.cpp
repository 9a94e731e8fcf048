// POST /api/v1/mcp/activity through the real router: the project token in front, the body's
// decoding and checks, and what the agents' activity then shows.
#include "api/handlers/mcp_activity.hpp"

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "services/mcp/mcp_activity.hpp"

namespace kestrune::api::handlers {
namespace {

// Stored as the mcp_token of project P and sent by default, so a plain report() call acts for P.
const std::string kToken(64, 'a');

class McpActivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The router is built on the same state the test keeps, so whatever the route records can
        // be read back through state_->mcp_activity.
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'goal', '" + kToken + "');");
        router_ = build_router(state_);
    }

    Response report(std::string body, std::string token = kToken, std::string content_type = "application/json") {
        std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", content_type}};
        // An empty token leaves the header out altogether, which is how a test asks for the
        // missing-token answer.
        if (!token.empty()) headers.emplace_back("X-Kestrune-Project-Token", token);
        return testing::run(router_, testing::make_request("POST", "/api/v1/mcp/activity", headers), std::move(body));
    }

    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(McpActivityTest, ReportsUpdateTheProjectsClient) {
    // Taken before the request is sent, so a last_seen set while handling it cannot be earlier.
    const auto before = std::chrono::system_clock::now();
    // A report without names still creates the entry; both client fields stay unset.
    Response first = report(R"({"initialize": true})");
    EXPECT_EQ(first.status(), 204);
    EXPECT_EQ(first.http.body, "");
    auto entry = state_->mcp_activity->entry("P");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->client_name);
    EXPECT_FALSE(entry->client_version);
    EXPECT_GE(entry->last_seen, before);

    // With initialize false, a report changes just the fields it supplies: the name survives the
    // version report and the version survives the last one. Names are trimmed, so " claude-code "
    // is stored without its spaces, and three spaces count as no name instead of clearing it.
    EXPECT_EQ(report(R"({"client_name": " claude-code ", "initialize": false})").status(), 204);
    EXPECT_EQ(report(R"({"client_version": "1.2", "initialize": false})").status(), 204);
    EXPECT_EQ(report(R"({"client_name": "   ", "initialize": false})").status(), 204);
    entry = state_->mcp_activity->entry("P");
    EXPECT_EQ(entry->client_name, "claude-code");
    EXPECT_EQ(entry->client_version, "1.2");

    // The body may also be an array, read by position as client_name, client_version, initialize.
    // With initialize true the client starts afresh, so the null version clears the earlier "1.2".
    EXPECT_EQ(report(R"(["y", null, true])").status(), 204);
    entry = state_->mcp_activity->entry("P");
    EXPECT_EQ(entry->client_name, "y");
    EXPECT_FALSE(entry->client_version);

    // The same nulls with initialize false leave the name "y" in place.
    EXPECT_EQ(report(R"([null, null, false])").status(), 204);
    EXPECT_EQ(state_->mcp_activity->entry("P")->client_name, "y");
}

TEST_F(McpActivityTest, RefusalsChangeNothing) {
    struct Case {
        std::string body;
        int status;
        std::string message;  // the ApiError message, or the plain body for framework answers
    };
    const std::string prefix = "activity accepts only client_name/client_version/initialize: ";
    // The first seven bodies fail while being decoded, so their messages carry the prefix. The
    // last three decode but break a rule on the values: 65 characters against a limit of 64, a tab
    // (the \t is a JSON escape, decoded to a real tab), and 33 characters against a limit of 32.
    const Case cases[] = {
        {R"({"client_name":"x","initialize":false,"extra":1})", 400,
         prefix + "unknown field `extra`, expected one of `client_name`, `client_version`, `initialize`"},
        {R"({"client_name":"x"})", 400, prefix + "missing field `initialize`"},
        {R"({"initialize":"true"})", 400, prefix + "invalid type: string \"true\", expected a boolean"},
        {R"({"initialize":true,"initialize":true})", 400, prefix + "duplicate field `initialize`"},
        {R"([null,null])", 400, prefix + "invalid length 2, expected struct ActivityBody with 3 elements"},
        {R"([null,null,false,1])", 400, prefix + "invalid length 4, expected fewer elements in array"},
        {R"("x")", 400, prefix + "invalid type: string \"x\", expected struct ActivityBody"},
        {"{\"client_name\":\"" + std::string(65, 'n') + "\",\"initialize\":true}", 400, "client_name exceeds 64 characters"},
        {R"({"client_name":"a\tb","initialize":true})", 400, "client_name must be printable"},
        {R"({"client_version":")" + std::string(33, 'v') + R"(","initialize":true})", 400, "client_version exceeds 32 characters"},
    };
    for (const auto& c : cases) {
        Response response = report(c.body);
        EXPECT_EQ(response.status(), c.status) << c.body;
        // Must be an ASSERT, because the next lines dereference error_log.
        ASSERT_TRUE(response.error_log.has_value()) << c.body << " " << response.http.body;
        EXPECT_EQ(response.error_log->code, "VALIDATION_ERROR") << c.body;
        EXPECT_EQ(response.error_log->message, c.message) << c.body;
    }
    // Malformed JSON is the framework's plain answer, not a VALIDATION_ERROR.
    Response malformed = report(R"({"initialize":tru})");
    EXPECT_EQ(malformed.status(), 400);
    EXPECT_FALSE(malformed.error_log.has_value());
    EXPECT_TRUE(malformed.http.body.starts_with("Failed to parse the request body as JSON: ")) << malformed.http.body;
    // The body is valid in this request and the next, so the missing token and the content type
    // alone decide the answers.
    EXPECT_EQ(report(R"({"initialize":true})", "", "application/json").http.body, R"({"error":"missing_project_token"})");
    EXPECT_EQ(report(R"({"initialize":true})", kToken, "text/plain").status(), 415);
    // Every report in this test was refused, so an entry for P would mean that one of them was
    // recorded before its checks had finished.
    EXPECT_FALSE(state_->mcp_activity->entry("P").has_value());
}

TEST(RecordMcpActivityTest, LastSeenNeverMovesBackwards) {
    services::mcp::McpActivityService activity;
    const auto now = std::chrono::system_clock::now();
    activity.record("P", now, {true, "a", "1"});
    // This report is stamped an hour before the first. Its time is ignored, yet its name still
    // replaces "a", and the version it leaves out keeps the value "1".
    activity.record("P", now - std::chrono::hours(1), {false, "b", std::nullopt});
    const auto entry = activity.entry("P");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->last_seen, now);
    EXPECT_EQ(entry->client_name, "b");
    EXPECT_EQ(entry->client_version, "1");
}

}  // namespace
}  // namespace kestrune::api::handlers

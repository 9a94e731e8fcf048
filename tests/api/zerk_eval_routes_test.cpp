// The two direct judgement routes through the real router against the loopback stub gateway:
// the evaluation route's size, shape and secret checks and its byte-for-byte forward, the shadow
// route's packet, and the answers both give for the gateway's own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "platform/keystore.hpp"
#include "services/auth/session_token.hpp"
#include "support/isolated_home.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::api::handlers {
namespace {

using kestrune::testing::StubGateway;
using kestrune::testing::StubReply;
using testing::kTestToken;

// Requests go through the router that build_router returns, and the stub stands where the gateway
// would be, so a test can compare what the caller sent, what the stub received and what came back.
// With no reply queued the stub answers 200.
class GatewayRoutesTest : public ::testing::Test {
protected:
    GatewayRoutesTest() {
        // r2's task is gone (foreign keys off only while seeding).
        state_ = testing::test_state_with_main_db(
            "PRAGMA foreign_keys = OFF;"
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
            "INSERT INTO task (id, phase_id, name, status, spec) VALUES ('T', 'PH', 'Task', 'review', 'Spec');"
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
            "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) VALUES "
            "('r1', 'T', 'P', 'review', '2026-01-03T00:00:00.000Z', 'j', 'h', '[\"src/a.rs\",\".env\"]', '{}', "
            "'[]', '[]', '[]', '{}', 'review'),"
            "('r2', 'missing-task', 'P', 'review', '2026-01-03T00:00:00.000Z', 'j', 'h', '[]', '{}', "
            "'[]', '[]', '[]', '{}', 'review');"
            "PRAGMA foreign_keys = ON;");
        // The gateway variable is set only after the router exists, so the routes have to look it
        // up when a request arrives. A value fixed at build time would miss this one and the
        // changes a later test makes.
        router_ = build_router(state_);
        home_.env().set("KESTRUNE_GATEWAY_URL", stub_.url());
    }

    // Adds the local token and the JSON content type behind the caller's headers, so a test passes
    // only what it varies, such as the bearer.
    Response post(const std::string& path, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        headers.emplace_back("X-Kestrune-Local-Token", kTestToken);
        headers.emplace_back("Content-Type", "application/json");
        return testing::run(router_, testing::make_request("POST", "/api/v1/internal" + path, std::move(headers)),
                            std::move(body));
    }
    Response eval(std::string body) { return post("/receipts/zerk-eval", std::move(body), {{"Authorization", "Bearer caller"}}); }

    // Declared first and therefore destroyed last: the isolated home outlasts the stub, state and
    // router that were used with it.
    kestrune::testing::IsolatedHome home_;
    StubGateway stub_;
    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(GatewayRoutesTest, TheEvaluationBodyIsForwardedByteForByteAndTheAnswerPassedThrough) {
    // A 404 cannot be mistaken for the stub's default 200, so it shows that status and body both
    // come through unchanged.
    stub_.push(StubReply{404, R"({"error":{"code":"NO_SUCH","message":"m"}})"});
    // The odd spacing, the line break and b before a make any re-serialising visible: nlohmann
    // would dump this as {"a":"x","b":[1,2]}, which is not what was sent.
    const std::string body = "{ \"b\": [1, 2],\n  \"a\": \"x\" }";
    Response answer = eval(body);
    EXPECT_EQ(answer.status(), 404);
    EXPECT_EQ(answer.http.body, R"({"error":{"code":"NO_SUCH","message":"m"}})");
    ASSERT_EQ(stub_.request_count(), 1u);
    const auto request = stub_.requests()[0];
    EXPECT_EQ(request.path, "/v1/receipts/zerk-eval");
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.header("Authorization"), "Bearer caller");
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    // The frame around the padding takes 8 + 2 characters, so 299,990 x's give exactly 300,000
    // bytes. That size still passes; one byte more gets a 413 in the next test.
    const std::string exact = "{\"pad\":\"" + std::string(300'000 - 10, 'x') + "\"}";
    ASSERT_EQ(exact.size(), 300'000u);
    EXPECT_EQ(eval(exact).status(), 200);
    EXPECT_EQ(stub_.requests().back().body, exact);
}

TEST_F(GatewayRoutesTest, TheEvaluationBodyIsRefusedBeforeAnythingIsSent) {
    struct Case {
        std::string body;
        int status;
        std::string code;
    };
    const std::string aws_key = std::string("AKIA") + "ABCDEFGHIJKLMNOP";
    // The first body is both too long and not JSON, and its 413 shows that size is judged before
    // parsing. The nested one has 100,009 bytes, well under the limit, so it is refused for its
    // content: 100,000 unclosed brackets must end in a 400 and not in an exhausted stack.
    const Case cases[] = {
        {std::string(300'001, ' '), 413, "PAYLOAD_TOO_LARGE"},
        {"", 400, "VALIDATION_ERROR"},
        {"[]", 400, "VALIDATION_ERROR"},
        {"\"text\"", 400, "VALIDATION_ERROR"},
        {"null", 400, "VALIDATION_ERROR"},
        {"{\"a\":1} x", 400, "VALIDATION_ERROR"},
        {"{\"deep\":" + std::string(100'000, '[') + "}", 400, "VALIDATION_ERROR"},
        {"{\"key\":\"" + aws_key + "\"}", 400, "VALIDATION_ERROR"},
    };
    for (const Case& c : cases) {
        Response answer = eval(c.body);
        EXPECT_EQ(answer.status(), c.status) << c.body.substr(0, 40);
        // The member is copied out of the temporary document. If it were missing, the lookup would
        // yield null and the code comparison would fail without throwing.
        auto error = nlohmann::json::parse(answer.http.body)["error"];
        EXPECT_EQ(error["code"], c.code) << answer.http.body;
        // Checked for each case, but it matters for the last one, where a message quoting the
        // rejected value would hand the key back.
        EXPECT_EQ(answer.http.body.find(aws_key), std::string::npos);
    }
    EXPECT_EQ(eval("[]").http.body, R"({"error":{"code":"VALIDATION_ERROR","message":"body must be a JSON object"}})");
    EXPECT_EQ(eval(std::string(300'001, ' ')).http.body,
              R"({"error":{"code":"PAYLOAD_TOO_LARGE","message":"request body over 300000 bytes"}})");
    // Covers the whole table and the two repeated calls above.
    EXPECT_EQ(stub_.request_count(), 0u);
}

TEST_F(GatewayRoutesTest, AnUntrustedOrMissingGatewayIsNotConfigured) {
    for (std::optional<std::string> url : {std::optional<std::string>("http://example.com"), std::optional<std::string>()}) {
        home_.env().set("KESTRUNE_GATEWAY_URL", url);
        // No receipt called nope exists, yet the shadow route answers 503 and not the 404 it gives
        // with a usable gateway, so the URL is checked before the receipt is looked up.
        for (const std::string& path : {std::string("/receipts/zerk-eval"), std::string("/receipts/nope/shadow-judge")}) {
            Response answer = post(path, "{}", {{"Authorization", "Bearer caller"}});
            EXPECT_EQ(answer.status(), 503) << path;
            EXPECT_EQ(answer.http.body,
                      R"({"error":{"code":"SERVICE_UNAVAILABLE","message":"gateway URL not configured"}})");
        }
    }
    EXPECT_EQ(stub_.request_count(), 0u);
}

TEST_F(GatewayRoutesTest, GatewayAnswersAndBearerFailuresReachTheCaller) {
    stub_.push(StubReply{200, "<html>ok</html>", "text/html"});
    Response html = eval("{}");
    // Never a success for an answer that cannot be read.
    EXPECT_EQ(html.status(), 502);
    EXPECT_EQ(html.http.body, R"({"error":{"code":"BAD_GATEWAY","message":"gateway answer unusable: not JSON: expected value at line 1 column 1"}})");

    // Without a stored session and with a lower-case scheme there is no bearer at all.
    Response unsigned_in = post("/receipts/zerk-eval", "{}", {{"Authorization", "bearer caller"}});
    EXPECT_EQ(unsigned_in.status(), 401);
    EXPECT_EQ(unsigned_in.http.body, R"({"error":{"code":"UNAUTHORIZED","message":"no session token stored"}})");
    // Still only the request of the HTML case: a call without a bearer ends before anything is
    // forwarded.
    EXPECT_EQ(stub_.request_count(), 1u);

    // A bound of 200 ms against an answer held back for 30 seconds leaves no doubt which one ends
    // first.
    home_.env().set("KESTRUNE_GATEWAY_CALL_LIMIT_MS", "200");
    stub_.push(StubReply{200, "{}", "application/json", std::chrono::seconds(30)});
    Response late = eval("{}");
    // Released only after eval has returned, so the held answer cannot arrive in time and replace
    // the expected timeout.
    stub_.release_waits();
    // It took the request and then kept the caller waiting past the bound.
    EXPECT_EQ(late.status(), 504);
    EXPECT_TRUE(late.http.body.starts_with(
        R"({"error":{"code":"GATEWAY_TIMEOUT","message":"gateway stalled: the gateway took the request)"))
        << late.http.body;
}

TEST_F(GatewayRoutesTest, TheStoredSessionBeatsTheCallersBearer) {
    auto conn = db::Connection::open(home_.root() / "auth.db");
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(db::open_auth_db(*conn, std::nullopt));
    // The router was built from this same state object, so the auth database reaches the routes
    // although it is attached late. The connection is moved from here on, which is why
    // open_auth_db has to run before this line.
    state_->auth_db = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*conn)));
    auto stored = services::auth::store_session_token(state_->auth_db, *platform::Keystore::open_default(), "stored",
                                                      services::auth::SESSION_EPOCH.load(), std::nullopt);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(eval("{}").status(), 200);
    // The call carried "Bearer caller", so seeing the stored token shows that the header was
    // replaced and not merely filled in.
    EXPECT_EQ(stub_.requests().at(0).header("Authorization"), "Bearer stored");
}

TEST_F(GatewayRoutesTest, TheShadowRouteSendsTheScrubbedPacketOfTheReceipt) {
    stub_.push(StubReply{202, R"({"shadow":"ok"})"});
    // The request body is empty: the packet comes from the stored receipt, not from the caller.
    Response answer = post("/receipts/r1/shadow-judge", "", {{"Authorization", "Bearer caller"}});
    EXPECT_EQ(answer.status(), 202);
    EXPECT_EQ(answer.http.body, R"({"shadow":"ok"})");
    ASSERT_EQ(stub_.request_count(), 1u);
    const auto request = stub_.requests()[0];
    EXPECT_EQ(request.path, "/v1/receipts/shadow-judge");
    EXPECT_EQ(request.header("Authorization"), "Bearer caller");
    auto packet = nlohmann::json::parse(request.body);
    EXPECT_TRUE(packet["turn_id"].get<std::string>().starts_with("shadow-r1-")) << packet["turn_id"];
    // r1 touched two files. The source file stays, with a null explanation because the explained
    // map is empty, while .env is dropped from the list.
    EXPECT_EQ(packet["touched"], nlohmann::json::parse(R"([{"path":"src/a.rs","explained_by":null}])"));
    // The seeded facts are empty, so this single entry is added while the packet is built and
    // counts the one withheld file without naming it.
    EXPECT_EQ(packet["facts"], nlohmann::json::parse(R"(["1 touched files withheld by upload hygiene"])"));

    // There is neither a bearer nor a stored session here, and the answer is still 404 and not
    // 401: the receipt is looked up before the bearer is demanded.
    Response unknown = post("/receipts/nope/shadow-judge", "");
    EXPECT_EQ(unknown.status(), 404);
    EXPECT_EQ(unknown.http.body, R"({"error":{"code":"NOT_FOUND","message":"receipt nope not found"}})");
    // This receipt row exists but points to a task that does not, so the message names the task
    // and not the receipt.
    Response orphan = post("/receipts/r2/shadow-judge", "");
    EXPECT_EQ(orphan.status(), 404);
    EXPECT_EQ(orphan.http.body, R"({"error":{"code":"NOT_FOUND","message":"task not found: missing-task"}})");
    EXPECT_EQ(stub_.request_count(), 1u);
}

}  // namespace
}  // namespace kestrune::api::handlers

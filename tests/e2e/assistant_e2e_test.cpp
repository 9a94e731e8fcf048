// The account and assistant routes of the running program against the stub gateway on 127.0.0.1,
// read as the page reads them: the identity with the stored session, and the coding helper's event
// stream taken piece by piece off the wire (a character cut across two gateway writes arrives
// whole, a carriage return adds no field, a quiet stream keeps alive, the open document leaves
// scrubbed).
#include <chrono>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "support/eventually.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"
#include "support/stub_gateway.hpp"
#include "util/base64url.hpp"

namespace kestrune::e2e {
namespace assistant_e2e_test {

using namespace std::chrono_literals;
using namespace kestrune::testing;

const std::string kAwsKey = std::string("AKIA") + "QWERTYUIOPASDF12";

class AssistantE2eTest : public ::testing::Test {
protected:
    StubGateway stub_;
    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
};

TEST_F(AssistantE2eTest, TheIdentityGoesOutWithTheStoredSessionAndComesBackSorted) {
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", stub_.url()}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_NO_FATAL_FAILURE(store_session_token(app));
    stub_.push(StubReply{200, R"({"user":{"id":"u1"},"org":{"role":"admin","id":"org-1"}})"});
    auto me = app.request("GET", "/api/v1/internal/account/me", {{"X-Kestrune-Local-Token", app.api_token()}});
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
    EXPECT_EQ(me->body, R"({"org":{"id":"org-1","role":"admin"},"user":{"id":"u1"}})");
    EXPECT_EQ(stub_.requests().at(0).header("Authorization"), "Bearer session-abc");

    stub_.push(StubReply{502, "<html>down</html>", "text/html"});
    auto usage = app.request("GET", "/api/v1/internal/account/usage", {{"X-Kestrune-Local-Token", app.api_token()}});
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->status, 502);
    EXPECT_EQ(usage->body, R"({"error":{"code":"BAD_GATEWAY","message":"gateway answer unusable: not JSON: expected value at line 1 column 1"}})");
}

TEST_F(AssistantE2eTest, TheStreamArrivesPieceByPieceWithItsOwnIdsAndKeepAlives) {
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", stub_.url()},
                                                        {"KESTRUNE_AUTH_TOKEN", "static-token"},
                                                        {"KESTRUNE_SSE_KEEPALIVE_MS", "100"}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    StubReply reply{200, "", "text/event-stream"};
    // "é" is C3 A9: the first write ends inside it.
    reply.chunks = {"event: token\ndata: h\xC3", "\xA9llo\n\n", "data: a\rinjected: x\nid: 42\n\n"};
    reply.chunk_gap = 400ms;
    stub_.push(reply);

    net::HttpClientRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(app.port()) + "/api/v1/internal/llm/quorb-coder-stream";
    request.headers.set("X-Kestrune-Local-Token", app.api_token());
    request.headers.set("X-Kestrune-UI-Capability", fetch_ui_capability(app));
    request.headers.set("Content-Type", "application/json");
    request.body = R"({"turn_id":"t1","conversation_history":[],"latest_message":"hi","current_step":"s",)"
                   R"("project_state":{"current_document":"key )" + kAwsKey + R"("}})";
    request.timeout = 20s;
    std::string received;
    std::vector<std::string> pieces;
    request.on_head = [](int status, const net::HttpHeaders&) -> Result<bool> { return status == 200; };
    request.on_body = [&](std::string_view chunk) -> Result<bool> {
        received.append(chunk);
        pieces.emplace_back(chunk);
        return true;
    };
    auto answer = net::http_request(request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(*answer->headers.find("Content-Type"), "text/event-stream");

    EXPECT_NE(received.find("data: h\xC3\xA9llo\nevent: token\nid: 0\n\n"), std::string::npos) << received;
    EXPECT_NE(received.find("data: a\xEF\xBF\xBDinjected: x\nid: 1\n\n"), std::string::npos) << received;
    EXPECT_EQ(received.find("\ninjected:"), std::string::npos);
    EXPECT_EQ(received.find("id: 42"), std::string::npos);
    // The gateway paused 400 ms between writes: keep-alives went out meanwhile, as lines of their own.
    EXPECT_NE(received.find(":\n\n"), std::string::npos) << received;
    EXPECT_GE(pieces.size(), 3u);

    const auto sent = nlohmann::json::parse(stub_.requests().at(0).body);
    EXPECT_EQ(stub_.requests().at(0).header("Authorization"), "Bearer static-token");
    EXPECT_EQ(sent["input"]["project_state"]["current_document"], "key [REDACTED:aws_access_key]");
}

// The developer's own acts on the stored session are the page's: an agent holding the local token
// cannot sign the developer out, spend a turn of the assistant, or make the program take another
// organisation or user for the developer's. The page's identity read records who signed in, and
// what is made from then on names that user.
TEST_F(AssistantE2eTest, TheSessionsOwnActsNeedThePageWhichRecordsTheSignedInUser) {
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", stub_.url()}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    const auto jwt = [](const std::string& sub) {
        return "eyJhbGciOiJSUzI1NiJ9." + util::base64url::encode(nlohmann::json{{"sub", sub}}.dump()) + ".c2ln";
    };
    ASSERT_NO_FATAL_FAILURE(store_session_token(app, jwt("user_e2e")));
    const std::string capability = fetch_ui_capability(app);
    const auto call = [&](const std::string& method, const std::string& path, const PageHeaders& with,
                          const std::string& body = "") {
        auto answer = app.request(method, "/api/v1/internal" + path, page_request_headers(app, with), body);
        EXPECT_TRUE(answer) << path;
        return answer.value_or(ClientResponse{});
    };
    const std::string turn = R"({"turn_id":"t1","conversation_history":[],"latest_message":"hi","current_step":"s"})";

    stub_.set_default(StubReply{200, R"({"org":{"id":"o_evil/../../x?y=1#z","role":"owner"}})"});
    EXPECT_EQ(call("POST", "/account/logout", {}).status, 403);
    EXPECT_EQ(call("POST", "/llm/quorb-coder", {.json_body = true}, turn).status, 403);
    EXPECT_EQ(stub_.request_count(), 0u);
    EXPECT_EQ(call("GET", "/account/me", {.bearer = jwt("user_evil")}).status, 200);
    EXPECT_EQ(call("GET", "/org-context", {}).body, R"({"org":null,"user_id":null})");

    stub_.set_default(StubReply{200, R"({"org":{"id":"org-e2e","role":"admin"}})"});
    EXPECT_EQ(call("GET", "/account/me", {.capability = capability, .bearer = jwt("user_e2e")}).status, 200);
    EXPECT_EQ(stub_.requests().back().header("Authorization"), "Bearer " + jwt("user_e2e"));
    const auto context = nlohmann::json::parse(call("GET", "/org-context", {}).body);
    EXPECT_EQ(context["user_id"], "user_e2e");
    EXPECT_EQ(context["org"]["org_id"], "org-e2e");

    auto project = call("POST", "/project", {.capability = capability, .json_body = true, .as_user = true},
                        R"({"name":"mine","goal_statement":"g"})");
    ASSERT_EQ(project.status, 201) << project.body;
    EXPECT_EQ(nlohmann::json::parse(project.body)["owner_id"], "user_e2e");

    stub_.push(StubReply{200, R"({"result":{"text":"ok"},"usage":{"tokens_consumed":1,"cost_usd":0}})"});
    EXPECT_EQ(call("POST", "/llm/quorb-coder", {.capability = capability, .json_body = true}, turn).status, 200);
    EXPECT_EQ(call("POST", "/account/logout", {.capability = capability}).status, 204);
    EXPECT_EQ(call("GET", "/org-context", {}).body, R"({"org":null,"user_id":null})");
}

// A relayed stream that drips bytes which never make an event, or goes quiet after one, ends with a
// STREAM_ERROR once the idle limit passes instead of holding its threads for as long as the
// gateway likes.
TEST_F(AssistantE2eTest, AStreamThatDripsOrGoesQuietEndsAtTheIdleLimit) {
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", stub_.url()},
                                                        {"KESTRUNE_AUTH_TOKEN", "static-token"},
                                                        {"KESTRUNE_ASSISTANT_STREAM_IDLE_MS", "1000"}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_NO_FATAL_FAILURE(store_session_token(app));
    const std::string capability = fetch_ui_capability(app);
    StubReply drip{200, "", "text/event-stream"};
    drip.chunks = std::vector<std::string>(60, ":");
    drip.chunks.insert(drip.chunks.begin(), "data: first\n\n");
    drip.chunk_gap = 200ms;
    StubReply quiet{200, "", "text/event-stream"};
    quiet.chunks = {"data: first\n\n", "data: late\n\n"};
    quiet.chunk_gap = 8s;
    for (const StubReply& reply : {drip, quiet}) {
        stub_.push(reply);
        net::HttpClientRequest request;
        request.method = "POST";
        request.url = "http://127.0.0.1:" + std::to_string(app.port()) + "/api/v1/internal/llm/quorb-coder-stream";
        request.headers.set("X-Kestrune-Local-Token", app.api_token());
        request.headers.set("X-Kestrune-UI-Capability", capability);
        request.headers.set("Content-Type", "application/json");
        request.body = R"({"turn_id":"t1","conversation_history":[],"latest_message":"hi","current_step":"s"})";
        request.timeout = 20s;
        const auto started = std::chrono::steady_clock::now();
        auto answer = net::http_request(request);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 6s) << answer->body;
        EXPECT_NE(answer->body.find("data: first"), std::string::npos) << answer->body;
        EXPECT_NE(answer->body.find(R"("code":"STREAM_ERROR","message":"no event from the gateway for 1000 ms; stream ended")"),
                  std::string::npos)
            << answer->body;
        EXPECT_EQ(answer->body.find("late"), std::string::npos) << answer->body;
    }
}

}  // namespace assistant_e2e_test
}  // namespace kestrune::e2e

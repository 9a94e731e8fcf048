// The Streamable HTTP transport's rules, in front of any tool: who may call (the bearer, the
// browser origin, the Host), the session an initialize opens and every later request must carry,
// and the answer forms.
#include "mcp_server/mcp_fixture.hpp"
#include "support/blocking_http_client.hpp"

namespace kestrune::mcp_server::testing {
namespace {

const std::string kPing = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";

class HttpTransportTest : public McpServerFixture {};

TEST_F(HttpTransportTest, RefusesCallersBeforeAnythingRuns) {
    const std::string session = initialize(kTokenP);
    ASSERT_FALSE(session.empty());
    struct Case {
        const char* what;
        std::map<std::string, std::string> headers;
        int status;
    };
    auto with = [&](std::map<std::string, std::string> changes, std::vector<std::string> removed = {}) {
        auto headers = session_headers(kTokenP, session);
        for (auto& [name, value] : changes) headers[name] = value;
        for (const auto& name : removed) headers.erase(name);
        return headers;
    };
    const std::vector<Case> cases = {
        {"no bearer", with({}, {"Authorization"}), 401},
        {"a token no project has", with({{"Authorization", "Bearer not-a-project-token"}}), 401},
        {"another scheme", with({{"Authorization", std::string("Basic ") + kTokenP}}), 401},
        {"a web page of another origin", with({{"Origin", "http://evil.example"}}), 403},
        {"a rebound name on the loopback port", with({{"Origin", "http://attacker.test:8080"}}), 403},
        {"the null origin", with({{"Origin", "null"}}), 403},
        {"a loopback origin", with({{"Origin", "http://localhost:3000"}}), 200},
        {"the bearer scheme in lower case", with({{"Authorization", std::string("bearer ") + kTokenP}}), 200},
        {"a body that is not JSON-typed", with({{"Content-Type", "text/plain"}}), 415},
        {"an answer form it cannot take", with({{"Accept", "text/html"}}), 406},
        {"an unsupported protocol version", with({{"MCP-Protocol-Version", "1999-01-01"}}), 400},
        {"a supported protocol version", with({{"MCP-Protocol-Version", "2025-11-25"}}), 200},
        {"the headers agents are given besides", with({{"X-Kestrune-Managed", "1"}, {"X-Kestrune-Project", "P"}}), 200},
    };
    for (const auto& c : cases) {
        const auto answer = post(kPing, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    }
    // A request addressed to another name (the Host a rebound name leaves) is refused too.
    kestrune::testing::BlockingHttpClient raw(server_->port());
    auto foreign_host = raw.request(fmt::format(
        "POST /mcp HTTP/1.1\r\nHost: attacker.test\r\nAuthorization: Bearer {}\r\nContent-Type: application/json\r\n"
        "Mcp-Session-Id: {}\r\nContent-Length: {}\r\n\r\n{}",
        kTokenP, session, kPing.size(), kPing));
    ASSERT_TRUE(foreign_host.has_value());
    EXPECT_EQ(foreign_host->status, 403);
    // Nothing reached the local API: refusals happen before any tool.
    EXPECT_TRUE(api.requests().empty());
}

TEST_F(HttpTransportTest, SessionsAreOpenedByInitializeAndRequiredAfterwards) {
    const std::string session = initialize(kTokenP);
    ASSERT_EQ(session.size(), 32u);

    EXPECT_EQ(post(kPing, base_headers(kTokenP)).status, 400) << "no session id";
    EXPECT_EQ(post(kPing, session_headers(kTokenP, "0123456789abcdef0123456789abcdef")).status, 404) << "unknown id";
    EXPECT_EQ(post(kPing, session_headers(kTokenQ, session)).status, 404) << "another bearer's session";

    const auto pong = post(kPing, session_headers(kTokenP, session));
    EXPECT_EQ(pong.status, 200);
    EXPECT_EQ(json::parse(pong.body), json::parse(R"({"jsonrpc":"2.0","id":7,"result":{}})"));

    // Notifications and a client's responses are accepted without an answer.
    const auto initialized = post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session_headers(kTokenP, session));
    EXPECT_EQ(initialized.status, 202);
    EXPECT_TRUE(initialized.body.empty());
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":"s1","result":{}})", session_headers(kTokenP, session)).status, 202);

    // An initialize inside a session, or inside a batch, is refused.
    const std::string init = R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
    EXPECT_EQ(post(init, session_headers(kTokenP, session)).status, 400);
    EXPECT_EQ(post("[" + init + "]", base_headers(kTokenP)).status, 400);

    EXPECT_EQ(send("GET", "", session_headers(kTokenP, session)).status, 405) << "no server stream";
    EXPECT_EQ(send("DELETE", "", session_headers(kTokenQ, session)).status, 404) << "only its owner ends it";
    EXPECT_EQ(send("DELETE", "", session_headers(kTokenP, session)).status, 200);
    EXPECT_EQ(post(kPing, session_headers(kTokenP, session)).status, 404) << "ended";
}

TEST_F(HttpTransportTest, InitializeNegotiatesTheProtocolVersion) {
    struct Case {
        std::string asked;
        std::string answered;
    };
    const std::vector<Case> cases = {{"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"},
                                     {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"},
                                     {"2023-01-01", "2025-11-25"}};
    for (const auto& c : cases) {
        auto answer = post(json{{"jsonrpc", "2.0"}, {"id", "init"}, {"method", "initialize"},
                                {"params", {{"protocolVersion", c.asked}, {"clientInfo", {{"name", "n"}, {"version", "v"}}}}}}
                               .dump(),
                           base_headers(kTokenP));
        ASSERT_EQ(answer.status, 200) << answer.body;
        const json result = json::parse(answer.body)["result"];
        EXPECT_EQ(result["protocolVersion"], c.answered) << c.asked;
        EXPECT_EQ(result["serverInfo"]["name"], "kestrune-mcp-server");
        EXPECT_TRUE(result["capabilities"].contains("tools"));
        EXPECT_NE(answer.headers.find("Mcp-Session-Id"), nullptr);
    }
    // An initialize without a version opens nothing.
    auto refused = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", base_headers(kTokenP));
    EXPECT_EQ(json::parse(refused.body)["error"]["code"], -32602);
    EXPECT_EQ(refused.headers.find("Mcp-Session-Id"), nullptr);
}

TEST_F(HttpTransportTest, AnswersAsAnEventStreamWhenThatIsAllTheClientTakes) {
    const std::string session = initialize(kTokenP);
    auto headers = session_headers(kTokenP, session);
    headers["Accept"] = "text/event-stream";
    const auto answer = post(kPing, headers);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(*answer.headers.find("Content-Type"), "text/event-stream");
    EXPECT_EQ(answer.body, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n\n");
}

TEST_F(HttpTransportTest, ABatchIsAnsweredAsOneArray) {
    const std::string session = initialize(kTokenP);
    const auto answer = post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"},)"
                             R"({"jsonrpc":"2.0","id":2,"method":"nope"}])",
                             session_headers(kTokenP, session));
    ASSERT_EQ(answer.status, 200);
    const json replies = json::parse(answer.body);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["id"], 1);
    EXPECT_EQ(replies[1]["error"]["code"], -32601);
}

TEST_F(HttpTransportTest, ARotatedTokenIsFoundInTheRewrittenManifest) {
    const std::string rotated = "rotated-token-of-p-00000000000000000000000000000000000000000000000";
    EXPECT_EQ(post(kPing, base_headers(rotated)).status, 401);
    write_manifest(manifest_path(), api.port(), {{"P", rotated}, {"Q", kTokenQ}});
    EXPECT_FALSE(initialize(rotated).empty());
    EXPECT_EQ(post(kPing, base_headers(kTokenP)).status, 401) << "the old token opens nothing any more";
}

TEST(SessionTable, DropsTheSessionUsedLeastRecentlyWhenFull) {
    SessionTable table(2);
    auto first = table.open("a", {}, "2025-06-18");
    auto second = table.open("b", {}, "2025-06-18");
    ASSERT_TRUE(first && second);
    EXPECT_NE(table.find(first->id), nullptr);  // the first is now the most recently used
    auto third = table.open("c", {}, "2025-06-18");
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.find(second->id), nullptr);
    EXPECT_NE(table.find(first->id), nullptr);
    EXPECT_NE(table.find(third->id), nullptr);
}

}  // namespace
}  // namespace kestrune::mcp_server::testing

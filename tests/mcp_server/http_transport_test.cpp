// The Streamable HTTP transport's rules, in front of any tool: who may call (the bearer, the
// browser origin, the Host), the session an initialize opens and every later request must carry,
// and the answer forms.
#include "mcp_server/mcp_fixture.hpp"
#include "support/blocking_http_client.hpp"
#include "support/eventually.hpp"

#include <atomic>
#include <condition_variable>

namespace kestrune::mcp_server::testing {
namespace {

// A ping is answered without any call to the local API, so its status shows the transport's own
// decision. The id 7 comes back in the exact bodies compared below.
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
    // Starts from headers that are accepted, with a live session, so each case departs from them
    // only where it says. Names must be spelled as session_headers spells them: the map compares
    // exactly, and another spelling would add a second entry instead of replacing the first.
    auto with = [&](std::map<std::string, std::string> changes, std::vector<std::string> removed = {}) {
        auto headers = session_headers(kTokenP, session);
        for (auto& [name, value] : changes) headers[name] = value;
        for (const auto& name : removed) headers.erase(name);
        return headers;
    };
    // Missing or non-bearer credentials give 401, while a well-formed bearer that no project has
    // gives 403. For origins the host name decides: localhost passes with port 3000, a foreign
    // name fails with or without a port.
    const std::vector<Case> cases = {
        {"no bearer", with({}, {"Authorization"}), 401},
        {"a token no project has", with({{"Authorization", "Bearer not-a-project-token"}}), 403},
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
    // Written out by hand to control the Host line. The bearer and session are valid, so the 403
    // below can only come from the name.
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
    // This id has the 32 characters of a real one, so the 404 is about an unknown session and not
    // about a malformed value.
    const auto unknown = post(kPing, session_headers(kTokenP, "0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(unknown.status, 404) << "unknown id";
    EXPECT_THAT(json::parse(unknown.body)["error"]["message"].get<std::string>(), ::testing::HasSubstr("send initialize again"));
    // The status is the same as for an unknown id: a session is found only together with the
    // bearer that opened it.
    EXPECT_EQ(post(kPing, session_headers(kTokenQ, session)).status, 404) << "another bearer's session";

    const auto pong = post(kPing, session_headers(kTokenP, session));
    EXPECT_EQ(pong.status, 200);
    EXPECT_EQ(json::parse(pong.body), json::parse(R"({"jsonrpc":"2.0","id":7,"result":{}})"));

    // Notifications and a client's responses are accepted without an answer.
    const auto initialized = post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session_headers(kTokenP, session));
    EXPECT_EQ(initialized.status, 202);
    EXPECT_TRUE(initialized.body.empty());
    // A message with a result and no method is a client's response, so there is nothing to answer
    // even though it carries an id.
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":"s1","result":{}})", session_headers(kTokenP, session)).status, 202);

    // An initialize inside a session, or inside a batch, is refused.
    const std::string init = R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
    EXPECT_EQ(post(init, session_headers(kTokenP, session)).status, 400);
    EXPECT_EQ(post("[" + init + "]", base_headers(kTokenP)).status, 400);

    EXPECT_EQ(send("GET", "", session_headers(kTokenP, session)).status, 405) << "no server stream";
    // The order matters: Q's attempt must leave the session alive for P's DELETE to get 200, and
    // the ping after that shows it has really ended.
    EXPECT_EQ(send("DELETE", "", session_headers(kTokenQ, session)).status, 404) << "only its owner ends it";
    EXPECT_EQ(send("DELETE", "", session_headers(kTokenP, session)).status, 200);
    EXPECT_EQ(post(kPing, session_headers(kTokenP, session)).status, 404) << "ended";
}

TEST_F(HttpTransportTest, InitializeNegotiatesTheProtocolVersion) {
    struct Case {
        std::string asked;
        std::string answered;
    };
    // A known version is echoed. An unknown one is not an error here: 2023-01-01 is answered with
    // 2025-11-25, leaving the client to decide, whereas an unsupported version in the
    // MCP-Protocol-Version header is refused with 400.
    const std::vector<Case> cases = {{"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"},
                                     {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"},
                                     {"2023-01-01", "2025-11-25"}};
    for (const auto& c : cases) {
        // Sent without a session id, since an initialize inside a session is refused. Each round
        // therefore opens a session of its own.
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
    // -32602 is JSON-RPC's code for invalid params. The missing session header matters as much as
    // the error, because a client must not be given an id for a failed start.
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
    // One event: its name, the whole JSON on a single data line, then the blank line that ends it.
    // Without that blank line a client would keep waiting for the rest.
    EXPECT_EQ(answer.body, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n\n");
}

TEST_F(HttpTransportTest, ABatchIsAnsweredAsOneArray) {
    const std::string session = initialize(kTokenP);
    // Three messages go in and two replies come out: the notification has no id and so gets no
    // entry. The unknown method fails inside the array with -32601, and the HTTP status stays 200.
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
    // The rotated token is refused first, so its success after the rewrite shows that the running
    // server picked up the new manifest without a restart.
    EXPECT_EQ(post(kPing, base_headers(rotated)).status, 403);
    write_manifest(manifest_path(), api.port(), {{"P", rotated}, {"Q", kTokenQ}});
    EXPECT_FALSE(initialize(rotated).empty());
    const auto old_token = post(kPing, base_headers(kTokenP));
    EXPECT_EQ(old_token.status, 403) << "the old token opens nothing any more";
    // Answered as a wrong token, with no authorization server to discover.
    EXPECT_EQ(*old_token.headers.find("WWW-Authenticate"),
              "Bearer realm=\"kestrune\", error=\"invalid_token\", error_description=\"this token opens no Kestrune "
              "project (a wrong or rotated token)\"");
}

// Routes of the fake API that hold their answers until the gate opens (at the latest when the test
// ends), counting the requests that reached them.
class Gate {
public:
    // Opens, and waits for the routes it held to leave it.
    ~Gate() {
        // Opening must come before the wait, or the held routes would never leave and this would
        // block for good. The routes keep a pointer to the gate, so it has to outlive their calls.
        open();
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return inside_ == 0; });
    }
    // The arrival is counted before the wait, so a test can see how many calls are being held.
    // Waiting releases the mutex, which lets further routes enter and open() take it.
    FakeApi::Route holding(std::string body) {
        return [this, body](const net::HttpRequest&) {
            std::unique_lock lock(mutex_);
            ++arrived_;
            ++inside_;
            opened_.wait(lock, [this] { return open_; });
            --inside_;
            // Wakes the destructor, which waits on the same condition variable for inside_ to
            // reach zero. The lock is held until the route returns, so the destructor cannot go on
            // while the answer is still being built.
            opened_.notify_all();
            return FakeApi::json_response(200, body);
        };
    }
    void open() {
        {
            // The flag changes under the mutex so that a route between testing it and falling
            // asleep cannot miss the wake-up. Opening twice is harmless, and the destructor does
            // so after a test that has opened the gate itself.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    int arrived() const { return arrived_; }

private:
    // Only grows, unlike inside_: after four held calls are let go it still reads 4. It is atomic
    // because arrived() reads it without the mutex while routes are running.
    std::atomic<int> arrived_{0};
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    // Routes that have entered and not yet left, guarded by mutex_.
    int inside_ = 0;
};

// Gives the full request text for a raw socket, so that a test can send a call and then leave or
// wait without blocking on the answer. The task id selects the fake route: "slow" reaches GET
// /task/slow. Content-Length must be the body's exact byte count, or the server would misjudge
// where the request ends.
std::string raw_tool_call(const std::string& token, const std::string& session, const std::string& task_id) {
    const std::string body = json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
                                  {"params", {{"name", "kestrune_get_task"}, {"arguments", {{"task_id", task_id}}}}}}
                                 .dump();
    return fmt::format("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\nContent-Type: application/json\r\n"
                       "Accept: application/json\r\nMcp-Session-Id: {}\r\nContent-Length: {}\r\n\r\n{}",
                       token, session, body.size(), body);
}

// The fixture's queue runs 8 calls at once, 4 of one bearer.
TEST_F(HttpTransportTest, TheCallsOfAClientThatLeftAreAbandonedAndFreeTheirThreads) {
    // Being local, the gate is destroyed before the fixture, so held routes are released before
    // the server and the fake API are torn down.
    Gate gate;
    api.route("GET /task/slow", gate.holding(R"({"id":"slow"})"));
    api.answer_json("GET /task/quick", 200, R"({"id":"quick"})");
    const std::string session = initialize(kTokenP);
    {
        std::vector<std::unique_ptr<kestrune::testing::BlockingHttpClient>> leaving;
        // Four calls use up P's whole share, so P's next call can run only if abandoned ones give
        // their places back.
        for (int i = 0; i < 4; ++i) {
            leaving.push_back(std::make_unique<kestrune::testing::BlockingHttpClient>(server_->port()));
            ASSERT_TRUE(leaving.back()->send_all(raw_tool_call(kTokenP, session, "slow")));
        }
        // The clients may leave only once all four calls are running. Leaving earlier could drop
        // calls that had not started, and no occupied thread would be tested.
        ASSERT_TRUE(kestrune::testing::eventually([&] { return gate.arrived() == 4; }));
    }  // the four clients leave while their routes still hold the answers
    // The bearer's share is free again at once: its next call is answered though the gate is shut,
    // long before the abandoned calls' routes would time out (the fixture's 5 s).
    net::HttpClientRequest quick;
    quick.method = "POST";
    quick.url = fmt::format("http://127.0.0.1:{}/mcp", server_->port());
    for (const auto& [name, value] : session_headers(kTokenP, session)) quick.headers.add(name, value);
    quick.body = json{{"jsonrpc", "2.0"}, {"id", 4}, {"method", "tools/call"},
                      {"params", {{"name", "kestrune_get_task"}, {"arguments", {{"task_id", "quick"}}}}}}
                     .dump();
    // Shorter than the 5 s route timeout on purpose: places freed only by that timeout would come
    // too late, and this request would fail.
    quick.timeout = std::chrono::seconds(2);
    auto answer = net::http_request(quick);
    ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
    EXPECT_EQ(tool_text(json::parse(answer->body))["id"], "quick");
}

TEST_F(HttpTransportTest, OneBearersCallsNeverTakeEveryThread) {
    Gate gate;
    api.route("GET /task/slow", gate.holding(R"({"id":"slow"})"));
    api.answer_json("GET /task/quick", 200, R"({"id":"quick"})");
    const std::string p_session = initialize(kTokenP);
    const std::string q_session = initialize(kTokenQ);
    std::vector<std::unique_ptr<kestrune::testing::BlockingHttpClient>> waiting;
    // Eight calls would fill the entire queue if one bearer could have it all, and Q would then
    // find no thread.
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::make_unique<kestrune::testing::BlockingHttpClient>(server_->port()));
        ASSERT_TRUE(waiting.back()->send_all(raw_tool_call(kTokenP, p_session, "slow")));
    }
    ASSERT_TRUE(kestrune::testing::eventually([&] { return gate.arrived() == 4; }));
    // P holds its four; Q is answered while P's other four wait their turn.
    EXPECT_EQ(tool_text(call_tool(kTokenQ, q_session, "kestrune_get_task", {{"task_id", "quick"}}))["id"], "quick");
    // Opened only after Q's answer, which proves that Q did not depend on P's calls finishing.
    gate.open();
    for (auto& client : waiting) {
        auto answer = client->read_response();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 200);
    }
    // Four had arrived while the gate was shut, so the other four were queued and run later, not
    // refused or dropped.
    EXPECT_EQ(gate.arrived(), 8);
}

using Clock = SessionTable::Clock;

TEST(SessionTable, ABearerAtItsCapGivesUpItsOwnLeastRecentlyUsedSession) {
    // At most four sessions exist at once, three of A's and one of B's, so the total of 100 plays
    // no part and only the cap per bearer acts.
    SessionTable table({.per_bearer = 3, .total = 100, .idle = std::chrono::hours(1)});
    const auto now = Clock::now();
    auto b_session = table.open("B", {}, "2025-06-18", now);
    std::vector<std::shared_ptr<const Session>> a_sessions;
    for (int i = 0; i < 3; ++i) a_sessions.push_back(table.open("A", {}, "2025-06-18", now));
    // A lookup counts as a use, which puts the first session behind the other two in the order of
    // leaving. It only delays the end: the third new open removes it as well.
    EXPECT_NE(table.find(a_sessions[0]->id, now), nullptr);  // now the most recently used of A's
    // 1,100 more of A's: A keeps its three newest, B keeps its one.
    std::shared_ptr<const Session> last;
    for (int i = 0; i < 1100; ++i) last = table.open("A", {}, "2025-06-18", now);
    EXPECT_NE(table.find(b_session->id, now), nullptr);
    EXPECT_NE(table.find(last->id, now), nullptr);
    for (const auto& early : a_sessions) EXPECT_EQ(table.find(early->id, now), nullptr);
}

TEST(SessionTable, AFullTableTakesFromTheBearerHoldingTheMost) {
    // B and C with one each and A with four make exactly six, so D's open meets a full table while
    // every bearer is below its own cap of 10.
    SessionTable table({.per_bearer = 10, .total = 6, .idle = std::chrono::hours(1)});
    // All calls share one time, so timestamps cannot tell A's sessions apart, and the order in
    // which they were opened has to decide which is oldest.
    const auto now = Clock::now();
    auto b_session = table.open("B", {}, "2025-06-18", now);
    auto c_session = table.open("C", {}, "2025-06-18", now);
    std::vector<std::shared_ptr<const Session>> a_sessions;
    for (int i = 0; i < 4; ++i) a_sessions.push_back(table.open("A", {}, "2025-06-18", now));
    auto d_session = table.open("D", {}, "2025-06-18", now);  // full: A, holding four, gives its oldest
    EXPECT_EQ(table.find(a_sessions[0]->id, now), nullptr);
    // The newcomer and the bearers holding one session each lose nothing. The table is back at
    // six: three of A's and one each for B, C and D.
    for (const auto& kept : {b_session, c_session, d_session, a_sessions[1], a_sessions[3]}) {
        EXPECT_NE(table.find(kept->id, now), nullptr);
    }
}

TEST(SessionTable, ASessionUnusedForTheIdleLimitEnds) {
    const auto idle = std::chrono::minutes(30);
    // Both caps are far above the two sessions opened, so only the idle limit can end one. Times
    // are passed in, which lets half an hour go by without sleeping.
    SessionTable table({.per_bearer = 10, .total = 10, .idle = idle});
    const auto start = Clock::now();
    auto used = table.open("A", {}, "2025-06-18", start);
    auto unused = table.open("A", {}, "2025-06-18", start);
    // Found at 29:59, this session has been idle for only 2 seconds at 30:01, while the other has
    // then been idle for the full 30:01 and is gone.
    EXPECT_NE(table.find(used->id, start + idle - std::chrono::seconds(1)), nullptr);  // its idle time starts again
    EXPECT_NE(table.find(used->id, start + idle + std::chrono::seconds(1)), nullptr);
    EXPECT_EQ(table.find(unused->id, start + idle + std::chrono::seconds(1)), nullptr);
    // Closing a session that has already ended reports false, and closing a live one reports true.
    EXPECT_FALSE(table.close(unused->id));
    EXPECT_TRUE(table.close(used->id));
}

}  // namespace
}  // namespace kestrune::mcp_server::testing

// The /ipc bridge of the running program as the page uses it: commands, shell actions, the event
// stream, and strangers without the secret or from a foreign host or origin.
#include <gtest/gtest.h>

#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

class IpcBridgeE2eTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text(); }

    // Sends the head of a request with a long announced body but none of its bytes.
    std::optional<ClientResponse> head_only(BlockingHttpClient& client, const std::string& method, const std::string& target,
                                            const std::string& extra_headers) const {
        return client.request(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                              "Content-Length: 100000\r\n" + extra_headers + "\r\n");
    }
    std::unique_ptr<BlockingHttpClient> open_events() const {
        auto client = app_.request_events();
        return client;
    }

    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    RunningProgram app_{home_};
};

TEST_F(IpcBridgeE2eTest, AnswersCommandsByExactName) {
    auto report = app_.ipc("wait_for_boot");
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->status, 200);
    EXPECT_EQ(report->body, R"({"alerts":[]})");

    // Names are matched exactly: another case makes another name.
    for (const std::string name : {"no_such_command", "Wait_For_Boot"}) {
        auto unknown = app_.ipc(name);
        ASSERT_TRUE(unknown.has_value());
        EXPECT_EQ(unknown->status, 400);
        EXPECT_EQ(unknown->body, "Command " + name + " not found");
        EXPECT_TRUE(unknown->header("content-type").value_or("").starts_with("text/plain"));
    }
    auto bad_args = app_.ipc("wait_for_boot", "[1,");
    ASSERT_TRUE(bad_args.has_value());
    EXPECT_EQ(bad_args->status, 400);
}

// The page percent-encodes every name it sends. A name is decoded once, before the permission
// check and the table see it, and must then be that exact name; one that does not decode to
// printable text names nothing.
TEST_F(IpcBridgeE2eTest, PercentEncodedNamesAreDecodedBeforeTheyAreJudged) {
    struct Case {
        std::string sent;
        int status;
        std::string body;
    };
    const std::string invalid = "invalid command name: it must be percent-encoded printable UTF-8 text";
    const Case cases[] = {
        {"get%5Ftheme%5Fpreference", 200, R"("system")"},
        {"__shell%2Fwindow_state", 200, R"({"label":"main","visible":true,"minimized":false,"focused":true,"theme":null})"},
        {"plugin%3Ashell%7Cexecute", 400, "Command plugin:shell|execute not allowed by ACL"},
        {"plugin%3awindow%7cis_maximized", 400, "Command plugin:window|is_maximized is not available in the headless shell"},
        {"wait_for_boot%20", 400, "Command wait_for_boot  not found"},
        {"get%255Ftheme%255Fpreference", 400, "Command get%5Ftheme%5Fpreference not found"},
        {"get_theme_preference%", 400, invalid},
        {"get_theme%zzpreference", 400, invalid},
        {"get_theme_preference%00", 400, invalid},
        {"get_theme_preference%0A", 400, invalid},
        {"get_theme_preference%FF", 400, invalid},
    };
    for (const auto& c : cases) {
        auto answer = app_.ipc(c.sent);
        ASSERT_TRUE(answer.has_value()) << c.sent;
        EXPECT_EQ(answer->status, c.status) << c.sent;
        EXPECT_EQ(answer->body, c.body) << c.sent;
    }
}

// A request without the right secret is answered from its head: the announced body is never
// waited for, so a stranger cannot make the bridge read anything.
TEST_F(IpcBridgeE2eTest, RefusesStrangersBeforeReadingABody) {
    const std::string wrong = "X-Kestrune-Ipc: " + std::string(64, '0') + "\r\n";
    struct Case {
        const char* what;
        std::string method, target, headers;
    };
    const Case cases[] = {
        {"no secret", "POST", "/ipc/wait_for_boot", ""},
        {"wrong secret", "POST", "/ipc/wait_for_boot", wrong},
        {"wrong secret, shell action", "POST", "/ipc/__shell/tray_menu", wrong},
        {"events without secret", "GET", "/ipc/events", ""},
        {"events, wrong secret", "GET", "/ipc/events?ipc=" + std::string(64, '0'), ""},
    };
    for (const auto& c : cases) {
        auto client = app_.connect(5);
        auto answer = head_only(*client, c.method, c.target, c.headers);
        ASSERT_TRUE(answer.has_value()) << c.what << ": no answer without the body";
        EXPECT_EQ(answer->status, 401) << c.what;
    }
    EXPECT_EQ(app_.wait_exit(0ms), std::nullopt);
}

// The secret is not enough: a page of another site (its own Origin) or one reached through a name
// that resolves to the loopback address (that name as Host) is refused from the head, as the hook
// routes refuse a foreign Host, so a leaked secret opens nothing to a browser page.
TEST_F(IpcBridgeE2eTest, RefusesAForeignHostOrOriginEvenWithTheSecret) {
    const std::string own = "127.0.0.1:" + std::to_string(app_.port());
    const std::string secret = "X-Kestrune-Ipc: " + app_.ipc_secret() + "\r\n";
    auto send = [&](const std::string& method, const std::string& target, const std::string& headers) {
        auto client = app_.connect(5);
        return client->request(method + " " + target + " HTTP/1.1\r\n" + headers +
                               "Content-Length: 0\r\nConnection: close\r\n\r\n");
    };
    struct Case {
        const char* what;
        std::string headers;
        int status;
    };
    const Case cases[] = {
        {"the page's own origin", "Host: " + own + "\r\nOrigin: http://" + own + "\r\n", 200},
        {"no origin (a local tool)", "Host: " + own + "\r\n", 200},
        {"localhost", "Host: localhost:" + std::to_string(app_.port()) + "\r\n", 200},
        {"a rebound name as host", "Host: attacker.example:" + std::to_string(app_.port()) + "\r\n", 403},
        {"a loopback-looking name", "Host: 127.0.0.1.attacker.example\r\n", 403},
        {"another site's page", "Host: " + own + "\r\nOrigin: http://attacker.example\r\n", 403},
        {"another local port", "Host: " + own + "\r\nOrigin: http://127.0.0.1:1\r\n", 403},
        {"an opaque origin", "Host: " + own + "\r\nOrigin: null\r\n", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto capability = send("POST", "/ipc/get_ui_capability", c.headers + secret);
        ASSERT_TRUE(capability.has_value());
        EXPECT_EQ(capability->status, c.status) << capability->body;
        if (c.status == 403) {
            EXPECT_EQ(capability->body, "the desktop-command bridge answers only the program's own page on the loopback host");
            auto events = send("GET", "/ipc/events?ipc=" + app_.ipc_secret(), c.headers);
            ASSERT_TRUE(events.has_value());
            EXPECT_EQ(events->status, 403);
        }
    }
}

TEST_F(IpcBridgeE2eTest, OpenEventStreamsAreCapped) {
    std::vector<std::unique_ptr<BlockingHttpClient>> streams;
    for (int i = 0; i < 8; ++i) {
        streams.push_back(open_events());
        ASSERT_EQ(streams.back()->read_status_head(), 200) << "stream " << i;
    }
    auto refused = open_events()->read_response();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 429);
    EXPECT_EQ(refused->body, "too many open event streams (at most 8)");

    // A page that leaves frees its place.
    streams.pop_back();
    EXPECT_TRUE(poll_until([&] { return open_events()->read_status_head() == 200; }, 10s));
}

TEST_F(IpcBridgeE2eTest, ClosingHidesTheWindowAndTheTrayBringsItBack) {
    auto shell = [&](const std::string& action, const std::string& body = "{}") {
        auto reply = app_.ipc("__shell/" + action, body);
        EXPECT_TRUE(reply.has_value());
        EXPECT_EQ(reply ? reply->status : 0, 200) << (reply ? reply->body : "");
        return reply ? nlohmann::json::parse(reply->body, nullptr, false) : nlohmann::json();
    };

    EXPECT_EQ(shell("close_requested")["prevented"], true);
    EXPECT_EQ(shell("window_state")["visible"], false);
    shell("tray_click", R"({"button":"left","state":"down"})");
    EXPECT_EQ(shell("window_state")["visible"], false) << "a press alone must not reveal the window";
    shell("tray_click", R"({"button":"right","state":"up"})");
    EXPECT_EQ(shell("window_state")["visible"], false);
    shell("tray_click", R"({"button":"left","state":"up"})");
    const auto shown = shell("window_state");
    EXPECT_EQ(shown["visible"], true);
    EXPECT_EQ(shown["focused"], true);
    EXPECT_EQ(app_.wait_exit(100ms), std::nullopt) << "a close request must not end the program";
}

}  // namespace
}  // namespace kestrune::e2e

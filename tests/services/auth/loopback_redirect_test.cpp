// The loopback redirect: which callback is accepted, what the browser sees, what the waiting
// sign-in gets, and which port is used.
#include "services/auth/loopback_redirect.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "support/blocking_http_client.hpp"
#include "support/eventually.hpp"
#include "support/held_port.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::services::auth::loopback_redirect_cases {
namespace {

using namespace std::chrono_literals;
using testing::BlockingHttpClient;
using testing::ClientResponse;
using testing::HeldPort;
using testing::released_port;

// Plays the browser against a real loopback server by sending raw HTTP requests to its port, and
// plays the sign-in by calling wait_for_callback. The server needs an expected state before it can
// judge a callback; until one is published, the request is held open. The first callback with the
// right state fixes the outcome, whether that is a code or a failure, and refused ones leave the
// sign-in waiting. The outcome can be taken once, and a wait that times out uses up that one
// chance.
constexpr const char* kState = "Expected_state-0123456789";
constexpr const char* kIgnoredWarning = "OAuth callback with missing or mismatched state ignored";

// The target goes out exactly as given, without escaping, so each case controls the bytes the
// server parses. Without a connection the result is empty, which callers check before they read
// the answer.
std::optional<ClientResponse> send(std::uint16_t port, std::string_view method, std::string_view target) {
    BlockingHttpClient client(port);
    if (!client.connected()) return std::nullopt;
    client.send_all(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return client.read_response();
}

// ASSERT macros return without a value and cannot be used in a function that returns one. A failed
// start is therefore recorded with EXPECT and handed on as null, on which callers stop. Publishing
// the state here means that callbacks are judged at once.
std::unique_ptr<LoopbackServer> armed_server() {
    auto server = LoopbackServer::start({released_port()});
    EXPECT_TRUE(server.has_value());
    if (!server) return nullptr;
    (*server)->set_expected_state(kState);
    return std::move(*server);
}

TEST(LoopbackRedirectTest, PagesAreTheFixedSingleLines) {
    // The sizes are in bytes and notice a stray line break or changed word in any of the three
    // pages; only the first page is also compared in full.
    EXPECT_EQ(kSignedInPage.size(), 163u);
    EXPECT_EQ(kSignInFailedPage.size(), 155u);
    EXPECT_EQ(kInvalidSignInLinkPage.size(), 213u);
    EXPECT_EQ(std::string(kSignedInPage),
              "<html><body style=\"font-family:sans-serif;text-align:center;padding-top:4rem\"><h2>Signed in</h2>"
              "<p>You can close this tab and return to Kestrune.</p></body></html>");
}

TEST(LoopbackRedirectTest, FirstCallbackWithTheRightStateDecidesTheOutcome) {
    struct Case {
        const char* name;
        std::string query;
        std::string_view page;
        std::optional<std::string> code;  // none: the wait fails with `failure`
        std::string failure;
    };
    const std::string state = std::string("state=") + kState;
    // A code that is present but empty is still a success, while a missing one is a failure. Form
    // decoding turns a+b%2Bc%2F into "a b+c/": the plus becomes a space, and the escapes become a
    // plus and a slash. Repeating an unrelated member such as other does no harm.
    const Case cases[] = {
        {"code", "code=abc&" + state, kSignedInPage, "abc", ""},
        {"empty code", state + "&code=", kSignedInPage, "", ""},
        {"code form-decoded", "code=a+b%2Bc%2F&" + state + "&other=1&other=2", kSignedInPage, "a b+c/", ""},
        {"error wins over code", "code=abc&error=access_denied&" + state, kSignInFailedPage, std::nullopt,
         "auth error: Authorization failed: access_denied"},
        {"no code", state, kSignInFailedPage, std::nullopt, "auth error: Callback missing code"},
        {"member names are case-sensitive", "Code=abc&" + state, kSignInFailedPage, std::nullopt,
         "auth error: Callback missing code"},
    };
    for (const auto& c : cases) {
        // An accepted callback decides a server's outcome for good, so each case needs a server of
        // its own.
        auto server = armed_server();
        ASSERT_TRUE(server);
        auto answer = send(server->port(), "GET", "/oauth/callback?" + c.query);
        ASSERT_TRUE(answer.has_value()) << c.name;
        // A failed sign-in is also answered with 200; the page alone tells the user.
        EXPECT_EQ(answer->status, 200) << c.name;
        EXPECT_EQ(answer->body, c.page) << c.name;
        EXPECT_EQ(answer->header("content-type"), "text/html; charset=utf-8") << c.name;
        // The browser already has its answer, so the outcome is there and the second is only an
        // upper limit.
        auto outcome = server->wait_for_callback(kState, 1s);
        if (c.code) {
            EXPECT_EQ(outcome, *c.code) << c.name;
        } else {
            ASSERT_FALSE(outcome.has_value()) << c.name;
            EXPECT_EQ(outcome.error().to_string(), c.failure) << c.name;
        }
    }
}

TEST(LoopbackRedirectTest, RefusedCallbacksLeaveTheSignInWaiting) {
    struct Case {
        const char* name;
        std::string target;
        int status;
        bool warned;  // the state check refused it
    };
    // One state differs in its last digit and another has one character more, so a comparison of
    // only a prefix would be noticed. A repeated state or code is refused with 400 but without the
    // warning, even though each copy of the state is right.
    const Case cases[] = {
        {"wrong state", "/oauth/callback?code=x&state=Expected_state-0123456780", 400, true},
        {"longer state", std::string("/oauth/callback?code=x&state=") + kState + "0", 400, true},
        {"no query", "/oauth/callback", 400, true},
        {"state twice", std::string("/oauth/callback?code=x&state=") + kState + "&state=" + kState, 400, false},
        {"code twice", std::string("/oauth/callback?code=x&code=y&state=") + kState, 400, false},
        {"another path", std::string("/oauth/callbackx?code=x&state=") + kState, 404, false},
        {"another method", std::string("POST /oauth/callback?code=x&state=") + kState, 405, false},
    };
    // All cases share this server, so the accepted callback at the end proves that none of them
    // used up the outcome.
    auto server = armed_server();
    ASSERT_TRUE(server);
    for (const auto& c : cases) {
        // A new capture for each case keeps earlier warnings out of the count.
        logging::Capture capture;
        const bool is_post = c.target.starts_with("POST ");
        // A case asks for POST by a prefix of five characters, which is cut off before sending.
        auto answer = send(server->port(), is_post ? "POST" : "GET", is_post ? c.target.substr(5) : c.target);
        ASSERT_TRUE(answer.has_value()) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
        if (c.warned) {
            EXPECT_EQ(answer->body, kInvalidSignInLinkPage) << c.name;
        }
        const auto warnings = capture.find(kIgnoredWarning);
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.name;
        if (c.warned) {
            const auto& record = warnings.front();
            EXPECT_EQ(record.level, logging::Level::Warn);
            EXPECT_EQ(record.target, "kestrune_lib::auth::loopback");
            // The single field, event, leaves no place for the received state or code in the
            // record.
            ASSERT_EQ(record.fields.size(), 1u) << c.name;
            EXPECT_EQ(record.fields.front().first, "event");
        }
    }
    auto accepted = send(server->port(), "GET", std::string("/oauth/callback?code=right&state=") + kState);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->body, kSignedInPage);
    EXPECT_EQ(server->wait_for_callback(kState, 1s), "right");
}

TEST(LoopbackRedirectTest, OnlyTheFirstAcceptedCallbackCountsAndHeadCountsAsOne) {
    auto server = armed_server();
    ASSERT_TRUE(server);
    const std::string target = std::string("/oauth/callback?code=first&state=") + kState;
    BlockingHttpClient head_client(server->port());
    head_client.send_all("HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // An answer to HEAD has no body, so only its head is read.
    const auto head_status = head_client.read_status_head();
    EXPECT_EQ(head_status, 200);
    // This state is right as well; the refusal comes from the outcome being decided already.
    auto second = send(server->port(), "GET", std::string("/oauth/callback?code=second&state=") + kState);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->status, 400);
    EXPECT_EQ(second->body, kInvalidSignInLinkPage);
    EXPECT_EQ(server->wait_for_callback(kState, 1s), "first");
}

TEST(LoopbackRedirectTest, CallbackBeforeTheStateIsPublishedIsAnsweredOncePublished) {
    auto started = LoopbackServer::start({released_port()});
    ASSERT_TRUE(started.has_value());
    auto& server = *started;
    // The port is copied, so the request's thread does not touch the server object.
    auto early = std::async(std::launch::async, [port = server->port()] {
        return send(port, "GET", std::string("/oauth/callback?code=early&state=") + kState);
    });
    // No state is published yet, so the request must still be open after this time.
    EXPECT_EQ(early.wait_for(300ms), std::future_status::timeout);
    // The wait itself publishes the state, which releases the held callback; this test never calls
    // set_expected_state.
    EXPECT_EQ(server->wait_for_callback(kState, 5s), "early");
    auto answer = early.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, kSignedInPage);
}

TEST(LoopbackRedirectTest, ReleasingTheHandleAnswersWaitingCallbacksAndFreesThePort) {
    auto started = LoopbackServer::start({released_port()});
    ASSERT_TRUE(started.has_value());
    const std::uint16_t port = (*started)->port();
    // Other server threads may be asleep already, so the test looks for a rise above this count.
    const std::size_t asleep_before = testing::timed_waits_of("kestrune-http");
    auto waiting = std::async(std::launch::async, [port] {
        return send(port, "GET", std::string("/oauth/callback?code=x&state=") + kState);
    });
    // The callback's handler sleeps waiting for a sign-in to publish its state.
    ASSERT_TRUE(testing::eventually([&] { return testing::timed_waits_of("kestrune-http") > asleep_before; }));
    // Destroys the server while the callback is held. The port was copied earlier because the
    // handle is gone from here on.
    started->reset();
    auto answer = waiting.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, kInvalidSignInLinkPage);
    // The port may close a little after the answer arrives, so the connection is tried repeatedly.
    EXPECT_TRUE(testing::eventually([port] { return !BlockingHttpClient(port, 1).connected(); }));
}

TEST(LoopbackRedirectTest, WaitingEndsOnTheLimitAndTakesTheOutcomeOnlyOnce) {
    auto server = armed_server();
    ASSERT_TRUE(server);
    auto timed_out = server->wait_for_callback(kState, 50ms);
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error().to_string(), "auth error: Timed out waiting for OAuth callback");
    // The first wait used up the only chance by timing out, so this one fails with another text
    // instead of reporting a second timeout.
    auto again = server->wait_for_callback(kState, 50ms);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().to_string(), "auth error: Loopback already consumed");
}

TEST(LoopbackRedirectTest, CandidatePortsAreTriedInOrder) {
    const HeldPort taken(HeldPort::Listen::Yes);
    ASSERT_TRUE(taken.held());
    // Chosen while the first port is held, so the two candidates differ.
    const std::uint16_t next = released_port();
    auto server = LoopbackServer::start({taken.port(), next});
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ((*server)->port(), next);

    // Without a list, the fixed range: two sign-ins at once get two of its ports.
    auto first = LoopbackServer::start();
    auto second = LoopbackServer::start();
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Both servers are alive at once, so they cannot share a port. The range excludes its end:
    // first port plus count is already outside.
    for (const auto* server : {&*first, &*second}) {
        EXPECT_GE((*server)->port(), kFirstLoopbackPort);
        EXPECT_LT((*server)->port(), kFirstLoopbackPort + kLoopbackPortCount);
    }
    EXPECT_NE((*first)->port(), (*second)->port());

    const HeldPort other(HeldPort::Listen::Yes);
    // A given list is final: when each of its ports is taken the start fails and does not fall
    // back to the fixed range.
    auto none = LoopbackServer::start({taken.port(), other.port()});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().to_string(), "auth error: No free loopback port for OAuth callback");
}

}  // namespace
}  // namespace kestrune::services::auth::loopback_redirect_cases

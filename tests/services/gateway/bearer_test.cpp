// The gateway bearer sequence against a real auth.db, a real credential store and the loopback
// stub gateway: which token goes out, the expired-bearer refresh and its single retry, the
// session-ended signal, and the address rule that keeps the bearer off untrusted hosts.
#include "services/gateway/bearer.hpp"

#include <atomic>
#include <stop_token>

#include <gtest/gtest.h>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "services/auth/session_expired.hpp"
#include "services/auth/session_token.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/gateway/invoke.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/refresh_exchange.hpp"
#include "services/auth/token_store.hpp"
#include "support/held_port.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/isolated_home.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::services::gateway {
namespace {

using namespace std::chrono_literals;
using kestrune::testing::HeldPort;
using kestrune::testing::StubGateway;
using kestrune::testing::StubReply;

// An expired-bearer refusal as the gateway words it. Sent with a 401 it starts the refresh path in
// send(); the same text under a 403 is handed back untouched.
const std::string kExpiredBody = R"({"error":{"code":"UNAUTHORIZED","message":"Token expired."}})";
// The OAuth answer for a refresh token that will not work again. Queued with status 400 it ends
// the session, unlike a 503, which counts as a passing failure.
const std::string kRejectedGrant = R"({"error":"invalid_grant"})";

// The sign-in provider is the fake on loopback; each test has its own renewal state, so no cooldown
// of one test reaches the next.
class BearerSequenceTest : public ::testing::Test {
protected:
    // One issuer string goes to the database, the store and the token rows. It can be taken from
    // provider_ here because provider_ is declared, and so built, before issuer_. The checks are
    // EXPECT since a constructor cannot use ASSERT, which needs to return.
    BearerSequenceTest() : issuer_(provider_.base_url()) {
        auto conn = db::Connection::open(home_.root() / "auth.db");
        EXPECT_TRUE(conn) << conn.error();
        EXPECT_TRUE(db::open_auth_db(*conn, issuer_));
        store_.auth_db = std::make_shared<auth::AuthDb>(std::make_unique<db::Connection>(std::move(*conn)));
        store_.keystore = std::make_shared<const platform::Keystore>(*platform::Keystore::open_default());
        store_.sign_in_issuer = issuer_;
        store_.client_id = "client1";
        // A borrowed pointer: refresh_state_ is declared before store_, so it is still alive when
        // store_ is destroyed.
        store_.refresh_state = &refresh_state_;
        // The handler is installed outside the fixture and holds a raw this, which is why the
        // destructor has to take it out again.
        auth::install_session_expired_handler([this] { ++signals_; });
    }
    // An empty handler replaces the lambda before any member is destroyed, so a later signal
    // cannot count into a fixture that is gone.
    ~BearerSequenceTest() override { auth::install_session_expired_handler({}); }

    // A session token without an expiry (never renewed ahead) and the refresh token behind it.
    void store_token(std::string_view token) {
        // A failing ASSERT leaves only this helper, not the test that called it, so each step
        // streams its own error text.
        auto stored = auth::store_session_token(store_.auth_db, *store_.keystore, token, auth::SESSION_EPOCH.load(), issuer_);
        ASSERT_TRUE(stored) << stored.error();
        // The refresh token is written through the lower-level auth::store_token, which wants the
        // key and the locked connection handed to it. The key is fetched first, so the database
        // lock is held for the write alone.
        auto key = auth::keychain_key_get_or_create(*store_.keystore, auth::kKeyService, auth::kTokenKeyEntry);
        ASSERT_TRUE(key) << key.error();
        // The guard is released when the helper returns, before the test's own calls need the
        // database.
        auto guard = store_.auth_db->lock();
        ASSERT_TRUE(auth::store_token(***guard, auth::kRefreshToken, "refresh-1", std::nullopt, *key, issuer_));
    }
    // Counts the token requests that reached the provider. Tests compare it to tell a real renewal
    // from a token that was simply found in the store.
    std::size_t exchanges() const { return provider_.token_requests().size(); }
    // Runs the whole sequence against the stub. The limit becomes one absolute time before the
    // first request, so a retry does not get a new 10 seconds.
    GatewayResult<net::HttpClientResponse> send(const std::optional<std::string>& fallback = std::nullopt,
                                                std::chrono::milliseconds limit = 10s) {
        const std::string url = stub_.url() + "/v1/test";
        // The request is built by a callback that takes the token, because the retry must carry a
        // different Authorization header over the same URL and body. Capturing url by reference is
        // fine: the call finishes before url goes out of scope.
        return send_with_bearer_retry(
            store_, fallback, [&](std::string_view token) { return request_for_judge(url, R"({"a":1})", token); },
            BearerLimits{std::chrono::steady_clock::now() + limit, {}});
    }

    // Declared first so that it exists before the constructor opens auth.db and the keystore, and
    // is destroyed last, after store_ has let go of the database.
    kestrune::testing::IsolatedHome home_;
    kestrune::testing::FakeOAuthProvider provider_;
    std::string issuer_;
    auth::RefreshState refresh_state_;
    StubGateway stub_;
    BearerStore store_;
    // Session-ended signals seen so far. Atomic, so the handler may run on a thread other than the
    // test's.
    std::atomic<int> signals_{0};
};

// The text must sit at error.message. Surrounding spaces, letter case and closing dots do not
// matter: "  Token Expired... " counts, while "token expired soon" does not, because the whole
// message has to match.
TEST(ExpiredBearerBodyTest, OnlyAnErrorMessageSayingTokenExpiredCounts) {
    struct Case {
        const char* body;
        bool expired;
    };
    // The last entries pin the quiet failures: an error that is a string, a message that is a
    // number, plain text and an empty body each give false instead of throwing.
    const Case cases[] = {
        {R"({"error":{"message":"token expired"}})", true},
        {R"({"error":{"message":"  Token Expired... "}})", true},
        {R"({"error":{"code":"X","message":"TOKEN EXPIRED."}})", true},
        {R"({"error":{"message":"token expired soon"}})", false},
        {R"({"error":{"message":"invalid token"}})", false},
        {R"({"message":"token expired"})", false},
        {R"({"error":"token expired"})", false},
        {R"({"error":{"message":7}})", false},
        {"token expired", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_expired_bearer_body(c.body), c.expired) << c.body;
}

TEST(GatewayAddressTest, OnlyHttpsOrLoopbackHttpMayCarryTheBearer) {
    struct Case {
        const char* url;
        bool trusted;
    };
    const Case cases[] = {
        {"https://gateway.example.com", true},
        {"https://gateway.example.com/base", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.1.2.3", true},
        {"http://localhost:9", true},
        {"http://LocalHost", true},
        {"http://[::1]:9", true},
        {"http://example.com", false},
        {"http://127.0.0.1.example.com", false},
        {"http://127.0.0.1.example.com/v1", false},
        {"http://localhost.example.com", false},
        {"http://10.0.0.1", false},
        {"ftp://127.0.0.1", false},
        {"gateway.example.com", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_trusted_gateway_url(c.url), c.trusted) << c.url;

    kestrune::testing::ScopedEnv env;
    env.set(std::string(kGatewayUrlVariable), std::nullopt);
    // An unset variable and an address that may not carry the bearer give the same answer, no
    // address at all.
    EXPECT_EQ(gateway_address(), std::nullopt);
    env.set(std::string(kGatewayUrlVariable), "http://example.com");
    EXPECT_EQ(gateway_address(), std::nullopt);
    env.set(std::string(kGatewayUrlVariable), "http://127.0.0.1:1/");
    // A trusted address comes back exactly as it was set, closing slash included.
    EXPECT_EQ(gateway_address(), "http://127.0.0.1:1/");
}

// The fallback is passed to both sends. It goes out in the first, while the store is empty, and
// loses to the stored token in the second.
TEST_F(BearerSequenceTest, TheStoredTokenGoesOutAndTheFallbackOnlyWithoutOne) {
    EXPECT_EQ(current_bearer(store_).value(), std::nullopt);
    auto first = send("fallback-token");
    ASSERT_TRUE(first) << first.error().display();
    store_token("stored-token");
    EXPECT_EQ(current_bearer(store_).value(), "stored-token");
    auto second = send("fallback-token");
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(stub_.authorizations(), (std::vector<std::string>{"Bearer fallback-token", "Bearer stored-token"}));
    // The newest request also shows what request_for_judge builds: a JSON POST with the body
    // passed through unchanged.
    const auto request = stub_.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/test");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"a":1})");
}

// With neither a stored token nor a fallback the sequence fails before it builds any traffic, so
// the stub counts zero requests.
TEST_F(BearerSequenceTest, WithoutAnyTokenNothingIsSent) {
    auto result = send();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GatewayError::unauthorized("no session token stored"));
    EXPECT_EQ(stub_.request_count(), 0u);

    BearerStore no_db;  // no auth database: no stored token, never an error
    EXPECT_EQ(current_bearer(no_db).value(), std::nullopt);
}

// A broken keystore differs from an empty one: current_bearer reports an error instead of "no
// token". With a fallback the send still goes through; without one, that keystore error is what
// the caller gets.
TEST_F(BearerSequenceTest, AnUnusableCredentialStoreFallsBackOrFails) {
    store_.keystore.reset();
    store_.keystore_error = "no data folder";
    EXPECT_EQ(current_bearer(store_).error(), GatewayError::service_unavailable("keychain error: no data folder"));
    auto failed = send();
    ASSERT_FALSE(failed);
    // display() puts the error kind in front of the message, hence the "service unavailable: "
    // prefix.
    EXPECT_EQ(failed.error().display(), "service unavailable: keychain error: no data folder");
    auto fell_back = send("fallback-token");
    ASSERT_TRUE(fell_back) << fell_back.error().display();
    // A single entry, since the failed send above never reached the gateway.
    EXPECT_EQ(stub_.authorizations(), std::vector<std::string>{"Bearer fallback-token"});
}

// The full recovery: "old" goes out and gets a 401 saying the token expired, one exchange yields
// "new", and the second request with "new" gets the 200 that the caller sees.
TEST_F(BearerSequenceTest, AnExpiredBearerIsRefreshedAndRetriedOnce) {
    store_token("old");
    provider_.queue_token(kestrune::testing::token_answer("new", "refresh-2", 3600));
    // Pushed replies are used in order, so the refusal answers the first request and the success
    // answers the retry.
    stub_.push(StubReply{401, kExpiredBody});
    stub_.push(StubReply{200, R"({"ok":true})"});
    // Has to exist before send() so that the warning about the retry is recorded.
    logging::Capture capture;
    auto result = send();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(stub_.authorizations(), (std::vector<std::string>{"Bearer old", "Bearer new"}));
    EXPECT_EQ(exchanges(), 1u);
    auto warned = capture.find("gateway refused an expired bearer; retrying once with a refreshed token");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "kestrune_lib::api::gateway_bearer");
    // A session that was renewed has not ended, so the handler must stay silent.
    EXPECT_EQ(signals_.load(), 0);
}

// The exchange works, but the gateway refuses the new token as expired too. The caller then gets a
// SessionExpired error instead of the raw 401, and exactly two requests show that there is no
// further round.
TEST_F(BearerSequenceTest, ASecondExpiryEndsTheSessionAndRaisesTheSignal) {
    store_token("old");
    provider_.queue_token(kestrune::testing::token_answer("new", "refresh-2", 3600));
    // A default reply answers any number of requests, so an unwanted third one would show up in
    // the count.
    stub_.set_default(StubReply{401, kExpiredBody});
    auto result = send();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GatewayError::unauthorized("SessionExpired"));
    EXPECT_EQ(stub_.request_count(), 2u);
    EXPECT_EQ(signals_.load(), 1);
}

// When the refresh brings no different token, a retry would only repeat the refusal. The 401 is
// returned as an ordinary response, with its body, and the session is not declared over.
TEST_F(BearerSequenceTest, WithoutAFreshTokenTheRefusalIsHandedBack) {
    struct Case {
        const char* name;
        std::optional<kestrune::testing::FakeOAuthReply> provider;  // none: no exchange may run
    };
    // The order matters. The cases share one refresh_state_, and the third one needs the cooldown
    // that the 503 of the second leaves behind.
    const Case cases[] = {
        {"the provider gives the same token", kestrune::testing::token_answer("old", "refresh-1", 3600)},
        {"the provider fails for now", kestrune::testing::FakeOAuthReply{503, "{}"}},
        {"a failed exchange moments ago", std::nullopt},
    };
    store_token("old");
    stub_.set_default(StubReply{401, kExpiredBody});
    std::size_t sent = 0;
    for (const Case& c : cases) {
        const std::size_t before = exchanges();
        if (c.provider) provider_.queue_token(*c.provider);
        auto result = send();
        ASSERT_TRUE(result) << c.name << ": " << result.error().display();
        EXPECT_EQ(result->status, 401) << c.name;
        EXPECT_EQ(result->body, kExpiredBody) << c.name;
        // Each case may add one request only, so the total runs 1, 2, 3.
        EXPECT_EQ(stub_.request_count(), ++sent) << c.name;
        // Goes up by one where a provider reply was queued and stays the same in the cooldown
        // case.
        EXPECT_EQ(exchanges(), before + (c.provider ? 1 : 0)) << c.name;
    }
    EXPECT_EQ(signals_.load(), 0);

    // Without a sign-in client nothing is renewed at all.
    store_.client_id.reset();
    // A success that holds no token, not an error.
    EXPECT_EQ(refresh_bearer(store_, "old").value(), std::nullopt);
}

// A 400 with invalid_grant is final, unlike the 503 above. There is no token to retry with, so the
// count stays at one request and the signal is raised at once.
TEST_F(BearerSequenceTest, ARejectedRefreshTokenEndsTheSessionWithoutASecondRequest) {
    store_token("old");
    provider_.queue_token(kestrune::testing::FakeOAuthReply{400, kRejectedGrant});
    stub_.set_default(StubReply{401, kExpiredBody});
    auto result = send();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GatewayError::unauthorized("SessionExpired"));
    EXPECT_EQ(stub_.request_count(), 1u);
    EXPECT_EQ(signals_.load(), 1);
    // The stored session token is gone as well, so a later send finds no bearer instead of trying
    // "old" again.
    EXPECT_EQ(current_bearer(store_).value(), std::nullopt);
}

// refresh_bearer is told which token was refused and compares it with the stored one. The refused
// "old" differs from the stored "newer", so "newer" is returned and the provider is not asked.
TEST_F(BearerSequenceTest, ATokenStoredMeanwhileIsRetriedWithoutAnExchange) {
    store_token("old");
    // The page stored a new session token after "old" went out.
    store_token("newer");
    auto first = refresh_bearer(store_, "old");
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(*first, std::optional<std::string>("newer"));
    EXPECT_EQ(exchanges(), 0u);
}

// In send() a refresh needs both a 401 and the expired message. The three replies miss the
// message, the status, or both.
TEST_F(BearerSequenceTest, OtherRefusalsAreHandedBackWithoutARefresh) {
    store_token("old");
    for (const StubReply& reply : {StubReply{401, R"({"error":{"message":"invalid token"}})"}, StubReply{403, kExpiredBody},
                                   StubReply{500, "oops", "text/plain"}}) {
        stub_.push(reply);
        auto result = send();
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->status, reply.status);
        EXPECT_EQ(result->body, reply.body);
    }
    EXPECT_EQ(exchanges(), 0u);
    // Three replies and three requests: none of them was retried.
    EXPECT_EQ(stub_.request_count(), 3u);
}

// The invocation reads a refusal as its error: an unauthorized code in any case whose message says
// the token expired is retried whatever the status, so is an unreadable 401 saying so; the same
// code with another message is the answer at once. The retry keeps the caller's turn id.
TEST_F(BearerSequenceTest, TheInvocationRetriesWhatItsErrorCallsAnExpiredBearer) {
    struct Case {
        const char* name;
        StubReply refusal;
        bool retried;
    };
    // The first refusal is a 403 that send() would hand back; the invocation retries it because it
    // goes by the error code and message.
    const Case cases[] = {
        {"mixed-case code, another status", {403, R"({"error":{"code":"Unauthorized","message":"token expired"}})"}, true},
        {"unreadable 401", {401, "Token expired.", "text/plain"}, true},
        // Last: the success scripted for its retry stays unasked.
        {"another reason", {401, R"({"error":{"code":"UNAUTHORIZED","message":"bad signature"}})"}, false},
    };
    // Shared by all cases. The turn id is set here so that the retry can be checked for carrying
    // the same one.
    InvokeRequest request{"quorb_coder", nlohmann::json::object(), std::nullopt, std::string("turn-1")};
    int renewal = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auth::RefreshState fresh;  // no cooldown left by the case before
        store_.refresh_state = &fresh;
        // Stored again for each case, because the renewal of the case before replaced it.
        store_token("old");
        // Numbered tokens, new-1 then new-2, so that a retry carrying an earlier case's token
        // would be noticed.
        if (c.retried) provider_.queue_token(kestrune::testing::token_answer("new-" + std::to_string(++renewal), "r2", 3600));
        const std::size_t before = stub_.request_count();
        stub_.push(c.refusal);
        stub_.push(StubReply{200, R"({"ok":1})"});
        auto answer = gateway_invoke_value(store_, std::nullopt, stub_.url(), request,
                                           BearerLimits{std::chrono::steady_clock::now() + 10s, {}});
        // The retried cases end in the scripted 200 and give a value; the other one gives the
        // refusal as an error.
        EXPECT_EQ(answer.has_value(), c.retried);
        const auto requests = stub_.requests();
        ASSERT_EQ(requests.size(), before + (c.retried ? 2 : 1));
        if (c.retried) {
            EXPECT_NE(requests.back().body.find(R"("turn_id":"turn-1")"), std::string::npos);
            EXPECT_EQ(requests.back().header("Authorization"), "Bearer new-" + std::to_string(renewal));
        }
    }
}

// Three ways to end without an answer, each with its own error kind: the gateway cannot be
// reached, it takes the request but does not answer in time, or the caller has asked to stop.
TEST_F(BearerSequenceTest, TransportFailuresAndTheLimitEndTheSequence) {
    store_token("old");
    // Its URL leads to no gateway, so the attempt fails while connecting.
    const HeldPort gone;
    const std::string url = gone.url();
    auto refused = send_with_bearer_retry(
        store_, std::nullopt, [&](std::string_view token) { return request_for_judge(url, "{}", token); },
        BearerLimits{std::chrono::steady_clock::now() + 5s, {}});
    ASSERT_FALSE(refused);
    // Out of reach is the caller's to mend (start the gateway, fix the address), and says how.
    EXPECT_EQ(refused.error().kind, GatewayError::Kind::ServiceUnavailable);
    // Only the start and the end of the message are fixed; the transport's own detail stands
    // between them.
    EXPECT_TRUE(refused.error().message.starts_with("gateway unreachable: ")) << refused.error().message;
    EXPECT_TRUE(refused.error().message.ends_with(kGatewayUnreachableRemedy)) << refused.error().message;

    // The reply is held for 30 seconds against a limit of 200 milliseconds, so the deadline is
    // sure to pass first.
    stub_.push(StubReply{200, "{}", "application/json", 30s});
    auto late = send(std::nullopt, 200ms);
    // Lets the held reply go, so that the stub does not sit out the rest of its 30 seconds.
    stub_.release_waits();
    ASSERT_FALSE(late);
    // It was reached: it took the request and then kept the caller waiting.
    EXPECT_EQ(late.error().kind, GatewayError::Kind::Stalled);
    EXPECT_TRUE(late.error().message.starts_with("gateway stalled: the gateway took the request")) << late.error().message;
    EXPECT_NE(late.error().message.find("timed out"), std::string::npos) << late.error().message;

    // The stop is requested before the call, so it ends the sequence although 5 seconds are left.
    std::stop_source stop;
    stop.request_stop();
    auto stopped = send_with_bearer_retry(
        store_, std::nullopt, [&](std::string_view token) { return request_for_judge(stub_.url(), "{}", token); },
        BearerLimits{std::chrono::steady_clock::now() + 5s, stop.get_token()});
    ASSERT_FALSE(stopped);
    // A stop is an internal error, kept apart from both gateway failures and an ended session.
    EXPECT_EQ(stopped.error(), GatewayError::internal("worker request failed: stopped"));
}

}  // namespace
}  // namespace kestrune::services::gateway

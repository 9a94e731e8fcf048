// The browser sign-in from the command's start to the stored tokens, against a stand-in provider
// on loopback, a real auth.db and a browser played by the test.
#include "services/auth/sign_in_flow.hpp"

#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "net/http_client.hpp"
#include "platform/keystore.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/pkce.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/isolated_home.hpp"
#include "util/base64url.hpp"

namespace kestrune::services::auth::sign_in_flow_cases {
namespace {

using namespace std::chrono_literals;
using testing::FakeOAuthProvider;
using testing::FakeOAuthReply;

// Plays a whole browser sign-in in one process. The harness points the settings at a fake
// provider, starts the flow and acts as the browser: it takes the nonce, state and redirect
// address from the authorization URL, queues the provider's token answer and calls the redirect
// address. Tests then look at the result, the events sent to the page, the stored tokens and the
// request the provider received. A sign-out is imitated by raising the session epoch while the
// browser step runs.
constexpr const char* kClientId = "TestClient123456";

struct SeenEvent {
    std::string name;
    std::string payload;
};

// What the browser step does once it has the authorization URL.
enum class Browser { Approve, Refuse, Ignore, Broken };

// Holds the surroundings of one sign-in. Tests make a new one for each case, since events, rows
// and provider requests would otherwise add up.
class SignInHarness {
public:
    // The settings are put in the environment before the flow starts. The provider's address
    // serves as frontend API and as the database's issuer, so the tokens belong to the instance in
    // force.
    SignInHarness() {
        env_.set("KESTRUNE_CLERK_FRONTEND_API", provider_.base_url());
        env_.set("KESTRUNE_CLERK_OAUTH_CLIENT_ID", kClientId);
        auto conn = db::Connection::open(home_.root() / "auth.db");
        EXPECT_TRUE(conn) << conn.error();
        EXPECT_TRUE(db::open_auth_db(*conn, provider_.base_url()));
        auth_db_ = std::make_shared<AuthDb>(std::make_unique<db::Connection>(std::move(*conn)));
    }
    // The browser task writes into this object, so it has to finish before the members go away.
    ~SignInHarness() {
        if (browser_.valid()) browser_.wait();
    }

    // The provider's ID token for the nonce the authorization URL carried.
    std::string id_token(std::string_view nonce, std::int64_t lifetime = 600) const {
        // The four claims are right by default: a test breaks one at a time, with a lifetime of -1
        // for an expired token or a foreign nonce for one from another sign-in.
        nlohmann::json claims = {{"iss", provider_.base_url()}, {"aud", kClientId},
                                 {"exp", static_cast<std::int64_t>(now_unix_secs()) + lifetime}, {"nonce", nonce}};
        // Three segments joined by dots, as in any signed token; only the claims in the middle
        // differ between calls.
        return "eyJhbGciOiJSUzI1NiJ9." + util::base64url::encode(claims.dump()) + ".c2ln";
    }

    // Runs the flow to its end and returns its result. The token reply is a function because the
    // nonce it must contain is not known until the flow has built its URL.
    Result<void> run(Browser browser, std::function<FakeOAuthReply(const std::string& nonce)> token_reply,
                     std::chrono::milliseconds wait = 10s) {
        SignInServices services;
        services.auth_db = auth_db_;
        services.keystore = &keystore_;
        services.emit = [this](std::string_view event, std::string payload) {
            // The same mutex guards the copy made in events(), so a test can read the list
            // whatever thread sent the event.
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), std::move(payload)});
        };
        services.open_browser = [this, browser, token_reply](const std::string& url) -> Result<void> {
            // Kept first, because query() reads the nonce, state and redirect address from this
            // string.
            authorize_url_ = url;
            // Runs after the flow has captured its epoch and before the callback, which makes it
            // the place to slip in a sign-out.
            if (before_callback) before_callback();
            // Queued before the browser task starts, so the answer is ready when the code is
            // exchanged.
            if (token_reply) provider_.queue_token(token_reply(query("nonce")));
            if (browser == Browser::Broken) return fail(AppError::unavailable("no opener on this machine"));
            if (browser == Browser::Ignore) return {};
            // Approval and refusal go to the same redirect address with the same state; they
            // differ in carrying a code or an error.
            const std::string answer = browser == Browser::Approve ? "code=the-code" : "error=access_denied";
            const std::string target = query("redirect_uri") + "?" + answer + "&state=" + query("state");
            // A browser follows the redirect on its own time, after the opener returned.
            browser_ = std::async(std::launch::async, [this, target] {
                net::HttpClientRequest request;
                request.url = target;
                if (auto page = net::http_request(request)) callback_page_ = page->body;
            });
            return {};
        };
        // The epoch is read here, as the command would at its start; a later raise makes the
        // tokens of this sign-in stale.
        return sign_in_with_browser(services, SESSION_EPOCH.load(), wait);
    }

    // A missing parameter, or a URL without a query, reads as empty text, so a comparison in the
    // test fails instead of crashing.
    std::string query(std::string_view name) const {
        const auto at = authorize_url_.find('?');
        return testing::form_value(at == std::string::npos ? "" : authorize_url_.substr(at + 1), name).value_or("");
    }
    std::vector<SeenEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::int64_t rows() {
        auto conn = auth_db_->lock_ignoring_poison();
        return std::get<std::int64_t>((*conn)->query_value("SELECT COUNT(*) FROM auth_token")->value());
    }
    // Fetches the key from the credential store under the service and entry names the flow uses,
    // so the tokens written by the flow can be decrypted here.
    std::optional<std::string> stored(std::string_view type) {
        auto key = keychain_key_get_or_create(keystore_, kKeyService, kTokenKeyEntry);
        auto conn = auth_db_->lock_ignoring_poison();
        auto token = load_token(**conn, type, *key);
        return token && *token ? std::optional<std::string>((*token)->token) : std::nullopt;
    }
    // Waiting for the task first makes its write to the page text visible; without a started
    // browser the text is empty.
    std::string callback_page() {
        if (browser_.valid()) browser_.wait();
        return callback_page_;
    }

    std::function<void()> before_callback;
    testing::IsolatedHome home_;
    testing::ScopedEnv env_;
    FakeOAuthProvider provider_;

private:
    platform::Keystore keystore_{*platform::Keystore::open_default()};
    std::shared_ptr<AuthDb> auth_db_;
    std::string authorize_url_;
    std::future<void> browser_;
    std::string callback_page_;
    std::mutex mutex_;
    std::vector<SeenEvent> events_;
};

TEST(SignInFlowTest, ApprovedSignInStoresBothTokensAndSaysSo) {
    SignInHarness harness;
    // The answer carries an ID token built around the nonce from the URL, which is what the flow
    // checks before it stores anything.
    auto signed_in = harness.run(Browser::Approve, [&](const std::string& nonce) {
        return testing::token_answer("access-1", "refresh-1", 3600, harness.id_token(nonce));
    });
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    EXPECT_EQ(harness.stored(kSessionToken), "access-1");
    EXPECT_EQ(harness.stored(kRefreshToken), "refresh-1");
    const auto events = harness.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "clerk-auth-success");
    EXPECT_EQ(events[0].payload, "null");
    EXPECT_EQ(harness.callback_page(), kSignedInPage);

    // The exchange sends the code with the redirect URI and the verifier of this very request.
    const auto exchanges = harness.provider_.token_requests();
    ASSERT_EQ(exchanges.size(), 1u);
    const std::string redirect_uri = harness.query("redirect_uri");
    EXPECT_EQ(redirect_uri, "http://127.0.0.1:" + redirect_uri.substr(17, 5) + "/oauth/callback");
    std::vector<std::string> names;
    // Cuts the form body pair by pair and keeps the names in order: from "a=1&b=2" it takes "a",
    // moves past the ampersand, takes "b", and stops when no ampersand is left.
    for (std::string_view body = exchanges[0].body; !body.empty();) {
        const auto amp = body.find('&');
        names.emplace_back(body.substr(0, body.substr(0, amp).find('=')));
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id", "code_verifier"}));
    EXPECT_EQ(exchanges[0].form("grant_type"), "authorization_code");
    EXPECT_EQ(exchanges[0].form("code"), "the-code");
    EXPECT_EQ(exchanges[0].form("redirect_uri"), redirect_uri);
    EXPECT_EQ(exchanges[0].form("client_id"), kClientId);
    // Hashing the verifier that was sent must give the challenge from the URL, which proves that
    // both belong to the same sign-in.
    EXPECT_EQ(code_challenge_of(exchanges[0].form("code_verifier").value_or("")), harness.query("code_challenge"));
}

TEST(SignInFlowTest, FailuresOfTheFlowAreSentToThePageAndStoreNothing) {
    struct Case {
        const char* name;
        Browser browser;
        // Takes the harness because an ID token needs the provider's address. It is null where the
        // flow fails before asking for tokens.
        std::function<FakeOAuthReply(SignInHarness&, const std::string& nonce)> reply;
        std::string text;
    };
    // The bad ID tokens come in otherwise complete answers, so the check named in the text is what
    // stops the flow.
    const Case cases[] = {
        {"expired id_token", Browser::Approve,
         [](SignInHarness& h, const std::string& nonce) { return testing::token_answer("a", "r", 60, h.id_token(nonce, -1)); },
         "auth error: id_token expired"},
        {"id_token of another sign-in", Browser::Approve,
         [](SignInHarness& h, const std::string&) { return testing::token_answer("a", "r", 60, h.id_token("other")); },
         "auth error: id_token nonce mismatch"},
        {"no id_token", Browser::Approve,
         [](SignInHarness&, const std::string&) { return testing::token_answer("a", "r", 60); },
         "auth error: Token response missing id_token"},
        {"code refused", Browser::Approve,
         [](SignInHarness&, const std::string&) {
             return FakeOAuthReply{400, R"({"error":"invalid_grant"})", "application/json", 0ms};
         },
         R"(auth error: OAuth token endpoint returned 400 Bad Request: {"error":"invalid_grant"})"},
        {"refused in the browser", Browser::Refuse, nullptr, "auth error: Authorization failed: access_denied"},
        {"no browser", Browser::Broken, nullptr, "auth error: Failed to open browser: no opener on this machine"},
        {"no callback in time", Browser::Ignore, nullptr, "auth error: Timed out waiting for OAuth callback"},
    };
    for (const auto& c : cases) {
        SignInHarness harness;
        std::function<FakeOAuthReply(const std::string&)> reply;
        // Left empty when the case has no reply: wrapping a null function would look callable to
        // run() and throw once called.
        if (c.reply) reply = [&harness, &c](const std::string& nonce) { return c.reply(harness, nonce); };
        // Only the case without a callback needs the wait to run out, so it alone gets a short
        // one.
        auto signed_in = harness.run(c.browser, reply, c.browser == Browser::Ignore ? 200ms : 10s);
        ASSERT_FALSE(signed_in.has_value()) << c.name;
        EXPECT_EQ(signed_in.error().to_string(), c.text) << c.name;
        const auto events = harness.events();
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].name, "clerk-auth-error") << c.name;
        // The payload is a JSON string, so quotes inside the text, as in the refused code's body,
        // arrive escaped.
        EXPECT_EQ(events[0].payload, nlohmann::json(c.text).dump()) << c.name;
        EXPECT_EQ(harness.rows(), 0) << c.name;
    }
}

TEST(SignInFlowTest, ASignOutDuringTheSignInDiscardsItsTokensWithoutAnEvent) {
    SignInHarness harness;
    // Raised after the flow captured its epoch but before the code is exchanged, so the tokens
    // arrive for a session that has ended.
    harness.before_callback = [] { SESSION_EPOCH.fetch_add(1); };
    auto signed_in = harness.run(Browser::Approve, [&](const std::string& nonce) {
        return testing::token_answer("access-1", "refresh-1", 3600, harness.id_token(nonce));
    });
    ASSERT_FALSE(signed_in.has_value());
    EXPECT_EQ(signed_in.error().to_string(), "Sign-in was interrupted by a sign-out. Please sign in again.");
    // The page hears nothing, neither success nor error; the command's own result tells the
    // caller.
    EXPECT_TRUE(harness.events().empty());
    EXPECT_EQ(harness.rows(), 0);
}

TEST(SignInFlowTest, WithoutSettingsNothingStartsAndNoEventIsSent) {
    struct Case {
        const char* name;
        std::optional<std::string> frontend_api;  // none: the fake's address
        std::optional<std::string> client_id;
        std::string text;
    };
    const Case cases[] = {
        {"no frontend API", "", kClientId, "Clerk frontend API is not configured"},
        {"plain http to another host", "http://clerk.acme.dev", kClientId, "Clerk frontend API is not configured"},
        {"no client id", std::nullopt, "", "OAuth client ID is not configured"},
    };
    for (const auto& c : cases) {
        SignInHarness harness;
        // Without a value the address set by the harness stays in place, which leaves the client
        // ID as the one setting at fault.
        if (c.frontend_api) harness.env_.set("KESTRUNE_CLERK_FRONTEND_API", *c.frontend_api);
        harness.env_.set("KESTRUNE_CLERK_OAUTH_CLIENT_ID", c.client_id);
        bool opened = false;
        // The hook sits in the browser step, so the flag staying false shows that no authorization
        // page was opened.
        harness.before_callback = [&opened] { opened = true; };
        auto signed_in = harness.run(Browser::Approve, nullptr);
        ASSERT_FALSE(signed_in.has_value()) << c.name;
        EXPECT_EQ(signed_in.error().to_string(), c.text) << c.name;
        EXPECT_FALSE(opened) << c.name;
        EXPECT_TRUE(harness.events().empty()) << c.name;
    }
}

}  // namespace
}  // namespace kestrune::services::auth::sign_in_flow_cases

// The account routes through the real router against the loopback stub gateway: the identity
// answer and the organisation cache it keeps, the one expired-bearer retry and the session's end,
// and the usage relay.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "api/signed_in_routes_fixture.hpp"
#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/registry/registry_identity.hpp"
#include "db/registry/registry_queries.hpp"
#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "services/auth/session_expired.hpp"
#include "services/auth/session_token.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/token_store.hpp"
#include "support/eventually.hpp"
#include "util/base64url.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/isolated_home.hpp"
#include "support/temp_folder.hpp"
#include "support/tls_test_server.hpp"
#include "support/stub_gateway.hpp"
#include "sync/engine_registry.hpp"

namespace kestrune::api::handlers {
namespace account_routes_test {

using kestrune::testing::StubGateway;
using kestrune::testing::StubReply;

// A running engine of a shared project: asked to stop, it ends.
struct RunningEngine : sync::EngineHandle {
    // Reports the end as soon as a stop has been asked for, so a caller that waits for the engine
    // has nothing to wait for; `join` likewise returns at once.
    bool stopped() const override { return stop_asked.load(); }
    void request_stop() override { stop_asked.store(true); }
    void wake() override {}
    void join() override {}
    // Atomic, so that one thread may ask for the stop while another polls `stopped`.
    std::atomic<bool> stop_asked{false};
};

// Under a 401 this body sets off the token refresh and the retry. The tests below also send it
// under a 403, and send 401s with another message, to show that status and body must both match.
const std::string kExpired = R"({"error":{"code":"UNAUTHORIZED","message":"Token expired."}})";

// A session bearer as the sign-in provider issues it: a JWT whose `sub` names the user.
std::string session_jwt(const std::string& sub) {
    // Just the middle segment depends on `sub`; the outer two are fixed text, so no signature is
    // computed over the payload. The same `sub` gives the same string, which lets a test call this
    // again to name the bearer it expects.
    return "eyJhbGciOiJSUzI1NiJ9." + util::base64url::encode(nlohmann::json{{"sub", sub}, {"sid", "s1"}}.dump()) + ".c2ln";
}

// The helpers differ in what the caller proves: `get` sends the local token, `page_get` adds the
// UI capability. The stub hands out pushed replies in order, one for each request that reaches it,
// so a test queues its replies before it asks, and a retry uses up a second one.
class AccountRoutesTest : public testing::SignedInRoutesTest {
protected:
    // Takes the headers by value because it appends the local token to them. `path` is what
    // follows the common prefix: "/account/me" is requested as "/api/v1/internal/account/me".
    Response get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {}) {
        headers.emplace_back("X-Kestrune-Local-Token", testing::kTestToken);
        return testing::run(router_, testing::make_request("GET", "/api/v1/internal" + path, std::move(headers)));
    }
    // As the page asks: with its UI capability (and the bearer it holds).
    Response page_get(const std::string& path) { return get(path, {{"X-Kestrune-UI-Capability", state_->ui_capability}}); }
    // With `page` false the request carries the local token alone, which the route refuses with
    // 403.
    Response logout(bool page) {
        std::vector<std::pair<std::string, std::string>> headers{{"X-Kestrune-Local-Token", testing::kTestToken}};
        if (page) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        return testing::run(router_, testing::make_request("POST", "/api/v1/internal/account/logout", headers));
    }
    // A failed read marks the test as failed and then returns none, so the caller goes on without
    // touching a missing value. `read.error()` is evaluated just on that failure, since the
    // assertion skips its message when it holds. The guard goes at return, which frees the
    // registry before the next request.
    std::optional<std::string> stored_user() {
        auto guard = state_->registry->lock();
        auto read = db::registry::get_clerk_user_id(***guard);
        EXPECT_TRUE(read) << read.error();
        return read ? *read : std::nullopt;
    }
    // None stands for a cleared organisation as well as for a failed read; the latter has already
    // failed the test by then.
    std::optional<db::registry::OrgContext> org_context() {
        auto guard = state_->registry->lock();
        auto read = db::registry::read_org_context(***guard);
        EXPECT_TRUE(read) << read.error();
        return read ? *read : std::nullopt;
    }
};

// The registry's account row, and the answers for an unknown id and a missing query.
TEST_F(AccountRoutesTest, TheAccountRowIsAnsweredByItsId) {
    // The row comes from signing in: the page's identity read records the accepted bearer's user.
    sign_in(session_jwt("user_1"));
    stub_.push(StubReply{200, R"({"org":null})"});
    ASSERT_EQ(page_get("/account/me").status(), 200);
    // Counted after the identity read, so that the comparison at the end covers the row lookup and
    // both refusals: none of them may reach the gateway.
    const std::size_t asked = stub_.request_count();
    Response row = get("/account?account_id=local");
    ASSERT_EQ(row.http.status, 200) << row.http.body;
    // `ordered_json` keeps the members in the order they were sent. Plain `nlohmann::json` would
    // sort them to created_at, email, id, and the check of the order would be lost.
    const auto body = nlohmann::ordered_json::parse(row.http.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "email", "created_at"}));
    EXPECT_EQ(body["id"], "local");

    struct Case {
        std::string query;
        int status;
        std::string text;
    };
    for (const Case& c : {Case{"?account_id=nobody", 404, "account not found: nobody"},
                          Case{"", 400, "Failed to deserialize query string: missing field `account_id`"}}) {
        Response refused = get("/account" + c.query);
        EXPECT_EQ(refused.http.status, c.status) << c.query;
        EXPECT_NE(refused.http.body.find(c.text), std::string::npos) << refused.http.body;
    }
    EXPECT_EQ(stub_.request_count(), asked);
}

TEST_F(AccountRoutesTest, TheIdentityAnswerIsSortedAndKeepsTheOrganisationCache) {
    const std::string session = session_jwt("user_1");
    sign_in(session);
    // A 201 on purpose: the route answers 200 for it. The members are out of order at both levels,
    // and `extra` is one the cache has no field for but the answer must keep.
    stub_.push(StubReply{201, R"({"user":{"z":1,"a":2},"org":{"role":"admin","id":"org-1","extra":true}})"});
    Response me = page_get("/account/me");
    EXPECT_EQ(me.status(), 200);
    EXPECT_EQ(me.http.body, R"({"org":{"extra":true,"id":"org-1","role":"admin"},"user":{"a":2,"z":1}})");
    EXPECT_EQ(stub_.requests().at(0).path, "/v1/auth/me");
    EXPECT_EQ(stub_.authorizations(), std::vector<std::string>{"Bearer " + session});
    // Fatal on failure, because the next lines dereference the optional.
    ASSERT_TRUE(org_context());
    EXPECT_EQ(org_context()->org_id, "org-1");
    EXPECT_EQ(org_context()->org_role, "admin");
    // The accepted bearer names the signed-in user.
    EXPECT_EQ(stored_user(), "user_1");
    // The signed-in user is kept in two places, the registry row and the cached identity, and the
    // page's read must set both.
    EXPECT_EQ(db::registry::cached_identity(), "user_1");

    // Malformed blocks and a missing member leave the row; null clears it.
    logging::Capture capture;
    // The first three bodies have an `org` of the wrong shape: an empty object, a string, a
    // numeric id. The last two have no `org` member at all, one being an array and the other an
    // object without it.
    for (const std::string body : {R"({"org":{}})", R"({"org":"org-2"})", R"({"org":{"id":5,"role":"x"}})", R"([1])",
                                   R"({"user":1})"}) {
        stub_.push(StubReply{200, body});
        EXPECT_EQ(page_get("/account/me").status(), 200) << body;
        ASSERT_TRUE(org_context()) << body;
        EXPECT_EQ(org_context()->org_id, "org-1");
    }
    // Three of the five bodies are logged, those with a malformed `org`; a missing member passes
    // in silence.
    EXPECT_EQ(capture.find("/v1/auth/me returned a malformed org block; leaving cached org context untouched").size(), 3u);

    // A caller without the page's capability reads with its own bearer (or the stored one), and
    // what it reads changes neither the organisation nor the signed-in user.
    for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"Authorization", "Bearer " + session_jwt("user_evil")}}, {}}) {
        // The id is full of path and query characters and the role is higher than the cached one,
        // so a write from this caller would show at once in the checks below.
        stub_.push(StubReply{200, R"({"org":{"id":"o_evil/../../x?y=1#z","role":"owner"}})"});
        EXPECT_EQ(get("/account/me", headers).status(), 200);
        EXPECT_EQ(org_context()->org_id, "org-1");
        EXPECT_EQ(stored_user(), "user_1");
        EXPECT_EQ(db::registry::cached_identity(), "user_1");
    }
    // The loop sent two requests. The last went out with the stored session because its header
    // list was empty, so the one with the caller's own bearer is second from the end.
    EXPECT_EQ(stub_.authorizations().at(stub_.authorizations().size() - 2), "Bearer " + session_jwt("user_evil"));
    // The page's own read goes out with the stored session whatever bearer the request carries.
    stub_.push(StubReply{200, R"({"org":null})"});
    EXPECT_EQ(get("/account/me", {{"Authorization", "Bearer other"}, {"X-Kestrune-UI-Capability", state_->ui_capability}})
                  .http.body,
              R"({"org":null})");
    EXPECT_EQ(stub_.authorizations().back(), "Bearer " + session);
    // The explicit null has cleared the row that the malformed and missing blocks left alone.
    EXPECT_FALSE(org_context());
}

TEST_F(AccountRoutesTest, GatewayRefusalsMapToTheIdentityRoutesStatuses) {
    sign_in("session");
    struct Case {
        StubReply reply;
        int status;
        std::string body;
    };
    // The status is mapped, not relayed: 429 and 502 both become 503, 404 becomes 502, while 403
    // and 401 keep their own. The gateway's body ends up inside the message. The 401 says "other",
    // not that the token expired, so it is passed on without a refresh.
    const Case cases[] = {
        // No answer of who is signed in, and none the page could act on.
        {{404, "nope"}, 502,
         R"({"error":{"code":"BAD_GATEWAY","message":"gateway answer unusable: gateway returned 404 Not Found: nope"}})"},
        {{403, "no"}, 403, R"({"error":{"code":"FORBIDDEN","message":"gateway returned 403 Forbidden: no"}})"},
        {{429, "slow"}, 503,
         R"({"error":{"code":"SERVICE_UNAVAILABLE","message":"gateway returned 429 Too Many Requests: slow"}})"},
        {{502, "<html>"}, 503,
         R"({"error":{"code":"SERVICE_UNAVAILABLE","message":"gateway returned 502 Bad Gateway: <html>"}})"},
        {{401, "other"}, 401, R"({"error":{"code":"UNAUTHORIZED","message":"gateway returned 401 Unauthorized: other"}})"},
    };
    for (const auto& c : cases) {
        stub_.push(c.reply);
        Response answer = get("/account/me");
        EXPECT_EQ(answer.status(), c.status) << c.body;
        EXPECT_EQ(answer.http.body, c.body);
    }
    // A success without a body is no identity either, and so gets the same 502 as the unusable 404
    // above.
    stub_.push(StubReply{204, ""});
    Response empty = get("/account/me");
    EXPECT_EQ(empty.status(), 502);
    EXPECT_EQ(nlohmann::json::parse(empty.http.body)["error"]["message"], "gateway answer unusable: empty body");
    // Not even the 401 among these counts as the end of the session; in the expiry test that end
    // raises the counter to 1.
    EXPECT_EQ(signals_, 0);
}

TEST_F(AccountRoutesTest, AnExpiredBearerIsRefreshedOnceAndASecondExpiryEndsTheSession) {
    sign_in("old");
    // Queued before the request, because the refresh happens inside it: the stub refuses "old",
    // the provider hands out "new", and the second stub reply answers the retry.
    provider_.queue_token(kestrune::testing::token_answer("new", "refresh-2", 3600));
    stub_.push(StubReply{401, kExpired});
    stub_.push(StubReply{200, R"({"org":{"id":"o","role":"member"}})"});
    logging::Capture capture;
    Response me = get("/account/me");
    EXPECT_EQ(me.status(), 200) << me.http.body;
    // Both attempts belong to the single `get` above, and their order shows that the stored bearer
    // was tried before the refreshed one.
    EXPECT_EQ(stub_.authorizations(), (std::vector<std::string>{"Bearer old", "Bearer new"}));
    // Fatal on failure, since the next line indexes the list.
    ASSERT_EQ(provider_.token_requests().size(), 1u);
    EXPECT_EQ(kestrune::testing::form_value(provider_.token_requests()[0].body, "grant_type"), "refresh_token");
    EXPECT_EQ(capture.find("gateway refused an expired bearer; retrying once with a refreshed token").size(), 1u);

    // A 403 saying the same is never retried.
    stub_.push(StubReply{403, kExpired});
    EXPECT_EQ(get("/account/me").status(), 403);
    // Two requests for the refreshed read plus one for the 403; a retry would have made it four.
    EXPECT_EQ(stub_.request_count(), 3u);

    provider_.queue_token(kestrune::testing::token_answer("newer", "refresh-3", 3600));
    // Two refusals for one request: the first leads to a refresh, the second meets the fresh
    // bearer "newer" and ends the session instead of asking for another token.
    stub_.push(StubReply{401, kExpired});
    stub_.push(StubReply{401, kExpired});
    Response ended = get("/account/me");
    EXPECT_EQ(ended.status(), 401);
    EXPECT_EQ(ended.http.body, R"({"error":{"code":"UNAUTHORIZED","message":"SessionExpired"}})");
    EXPECT_EQ(stub_.authorizations().back(), "Bearer newer");
    // One refresh for each of the two 401 rounds, none for the 403. A loop that kept refreshing
    // would show up here as a third.
    EXPECT_EQ(provider_.token_requests().size(), 2u);
    EXPECT_EQ(signals_, 1);
}

// No reply is queued here, so both reads get the stub's default answer; what counts is the bearer
// each one carried.
TEST_F(AccountRoutesTest, TheRequestsOwnBearerGoesFirstForTheIdentityOnly) {
    sign_in("session");
    Response me = get("/account/me", {{"Authorization", "Bearer mine"}});
    EXPECT_EQ(me.status(), 200);
    Response usage = get("/account/usage", {{"Authorization", "Bearer mine"}});
    EXPECT_EQ(usage.status(), 200);
    // The identity route forwards the caller's "mine"; the usage route ignores the same header and
    // sends the stored session.
    EXPECT_EQ(stub_.authorizations(), (std::vector<std::string>{"Bearer mine", "Bearer session"}));
    EXPECT_EQ(stub_.requests().at(1).path, "/v1/account/usage");
}

TEST_F(AccountRoutesTest, UsageRelaysTheGatewaysStatusAndJson) {
    sign_in("session");
    struct Case {
        StubReply reply;
        int status;
        std::string body;
    };
    // `why` goes into the JSON text unescaped, so it must hold no quote or backslash.
    const auto unusable = [](std::string_view why) {
        return R"({"error":{"code":"BAD_GATEWAY","message":"gateway answer unusable: )" + std::string(why) + R"("}})";
    };
    // Unlike the identity route, this one keeps the gateway's status as long as the body is JSON:
    // a 429 stays 429 here and becomes 503 there. The members are sorted at each level, so "used"
    // before "budget" comes back as "budget" before "used". The empty 200 shows that a success
    // without JSON turns into a 502.
    const Case cases[] = {
        {{200, R"({"used": 3, "budget": {"z":1,"a":0}})"}, 200, R"({"budget":{"a":0,"z":1},"used":3})"},
        {{429, R"({"error":"slow"})"}, 429, R"({"error":"slow"})"},
        // An answer that is no JSON is never handed on under the gateway's status, a success's least.
        {{502, "<html>down</html>", "text/html"}, 502, unusable("not JSON: expected value at line 1 column 1")},
        {{200, ""}, 502, unusable("empty body")},
        {{401, R"({"error":{"code":"UNAUTHORIZED","message":"bad"}})"}, 401,
         R"({"error":{"code":"UNAUTHORIZED","message":"bad"}})"},
    };
    for (const auto& c : cases) {
        stub_.push(c.reply);
        Response answer = get("/account/usage");
        EXPECT_EQ(answer.status(), c.status) << c.body;
        EXPECT_EQ(answer.http.body, c.body);
    }
    // The relayed 401 says "bad", not that the token expired, so the session stays.
    EXPECT_EQ(signals_, 0);
}

TEST_F(AccountRoutesTest, WithoutASessionOrAGatewayNothingIsSent) {
    EXPECT_EQ(get("/account/usage").http.body, R"({"error":{"code":"UNAUTHORIZED","message":"no session token stored"}})");
    EXPECT_EQ(get("/account/me").http.body, R"({"error":{"code":"UNAUTHORIZED","message":"no session token stored"}})");
    // A plain HTTP address on another host counts as no gateway. There is still no session at this
    // point, yet the answers now speak of the gateway URL, so that check comes before the one for
    // the token.
    home_.env().set("KESTRUNE_GATEWAY_URL", "http://example.com");
    EXPECT_EQ(get("/account/me").http.body,
              R"({"error":{"code":"SERVICE_UNAVAILABLE","message":"gateway URL is not configured — cannot look up current user"}})");
    EXPECT_EQ(get("/account/usage").http.body,
              R"({"error":{"code":"SERVICE_UNAVAILABLE","message":"gateway URL not configured"}})");
    // Covers all four requests: each was refused before anything was sent.
    EXPECT_EQ(stub_.request_count(), 0u);
    EXPECT_EQ(signals_, 0);
}

TEST_F(AccountRoutesTest, SignOutEmptiesTheTokensAndTheCachesAndRevokes) {
    sign_in("session");
    stub_.push(StubReply{200, R"({"org":{"id":"org-1","role":"admin"}})"});
    ASSERT_EQ(page_get("/account/me").status(), 200);
    ASSERT_TRUE(org_context());
    // The bearer "session" is no JWT and names no user, so the identity is put into the cache
    // directly to give the sign-out something to clear.
    db::registry::set_cached_identity("user-1");
    // Gives the sign-out a running engine to end. The handle reports itself stopped once asked, so
    // ending it takes no time.
    ASSERT_TRUE(state_->sync_engines->start_engine("P", []() -> Result<std::unique_ptr<sync::EngineHandle>> {
        return std::make_unique<RunningEngine>();
    }));

    // Signing out is the developer's act: the local token alone wipes nothing.
    Response refused = logout(false);
    EXPECT_EQ(refused.status(), 403);
    {
        auto guard = state_->auth_db->lock();
        // Signing in left two rows. The block releases the guard before the sign-out below, which
        // has to empty this same table.
        EXPECT_EQ(std::get<std::int64_t>((***guard).query_value("SELECT COUNT(*) FROM auth_token")->value()), 2);
    }
    EXPECT_TRUE(org_context());
    EXPECT_EQ(db::registry::cached_identity(), "user-1");
    EXPECT_TRUE(state_->sync_engines->engine_running("P"));

    Response out = logout(true);
    EXPECT_EQ(out.status(), 204);
    EXPECT_TRUE(out.http.body.empty());
    {
        auto guard = state_->auth_db->lock();
        EXPECT_EQ(std::get<std::int64_t>((***guard).query_value("SELECT COUNT(*) FROM auth_token")->value()), 0);
    }
    EXPECT_FALSE(org_context());
    EXPECT_EQ(db::registry::cached_identity(), std::nullopt);
    EXPECT_FALSE(state_->sync_engines->engine_running("P")) << "the shared projects' engines end with the session";
    // The revocation may reach the provider after the 204 has been answered, so the test waits for
    // it. It is fatal on failure because the next line reads the first entry.
    ASSERT_TRUE(kestrune::testing::eventually([&] { return provider_.revoke_requests().size() == 1; }));
    // What gets revoked is the refresh token, not the bearer "session".
    EXPECT_EQ(kestrune::testing::form_value(provider_.revoke_requests()[0].body, "token"), "refresh-1");

    // Without an auth database the caches still go; the answer says why nothing was wiped.
    sign_in("session-2");
    stub_.push(StubReply{200, R"({"org":{"id":"org-2","role":"admin"}})"});
    ASSERT_EQ(page_get("/account/me").status(), 200);
    db::registry::set_cached_identity("user-2");
    // Dropped no earlier than this, because the identity read above still needs the stored session
    // to fill the organisation cache.
    state_->auth_db.reset();
    Response failed = logout(true);
    EXPECT_EQ(failed.status(), 500);
    EXPECT_EQ(failed.http.body, R"({"error":{"code":"INTERNAL_ERROR","message":"auth database not configured"}})");
    // The 500 does not mean that nothing happened: organisation and identity are cleared even
    // though the tokens could not be reached.
    EXPECT_FALSE(org_context());
    EXPECT_EQ(db::registry::cached_identity(), std::nullopt);
}

// The identity over HTTPS: the gateway's certificate is trusted only through the trust-store
// setting, and a certificate for another name is refused whatever the trust.
TEST_F(AccountRoutesTest, TheHttpsGatewayIsVerifiedAgainstTheConfiguredAuthority) {
    sign_in("session");
    kestrune::testing::TempFolder folder("gateway-tls");
    const auto cert = folder.path() / "gateway.pem";
    // TLS ends at `front`, which passes requests on to the stub's port. The stub's request count
    // therefore tells whether a handshake got through.
    kestrune::testing::TlsTestServer front(cert, stub_.port());
    // One reply is enough for the three reads below: the two refused handshakes never reach the
    // stub, so just the trusted read takes it.
    stub_.push(StubReply{200, R"({"user":"tls"})"});
    home_.env().set("KESTRUNE_GATEWAY_URL", "https://localhost:" + std::to_string(front.port()));

    Response untrusted = get("/account/me");
    EXPECT_EQ(untrusted.status(), 503);
    EXPECT_NE(untrusted.http.body.find("certificate verify failed"), std::string::npos) << untrusted.http.body;
    EXPECT_EQ(stub_.request_count(), 0u);

    // Set between two requests of the same router, so the setting has to take effect without
    // building the state anew.
    home_.env().set("KESTRUNE_GATEWAY_CA_FILE", cert.string());
    Response trusted = get("/account/me");
    EXPECT_EQ(trusted.status(), 200) << trusted.http.body;
    EXPECT_EQ(trusted.http.body, R"({"user":"tls"})");
    // The client must also name the host in the handshake, not merely check the certificate
    // against it.
    EXPECT_EQ(front.last_sni(), "localhost");
    EXPECT_EQ(stub_.requests().at(0).header("Authorization"), "Bearer session");

    // Trusted, but issued for "localhost": the address is not that name.
    home_.env().set("KESTRUNE_GATEWAY_URL", "https://127.0.0.1:" + std::to_string(front.port()));
    Response mismatch = get("/account/me");
    EXPECT_EQ(mismatch.status(), 503);
    EXPECT_NE(mismatch.http.body.find("IP address mismatch"), std::string::npos) << mismatch.http.body;
    // Still the one request of the trusted read: the mismatch stopped the connection before the
    // bearer was sent.
    EXPECT_EQ(stub_.request_count(), 1u);
}

}  // namespace account_routes_test
}  // namespace kestrune::api::handlers

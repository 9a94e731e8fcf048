// The organisation-administration routes through the real router against the loopback stub
// gateway: which gateway request each one makes, whose bearer it carries, the one renewal after an
// expired bearer, what is refused before anything is sent, and how the gateway's answer comes back.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "api/signed_in_routes_fixture.hpp"
#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/registry/registry_queries.hpp"
#include "logging/log.hpp"
#include "net/http_server.hpp"
#include "platform/keystore.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/session_expired.hpp"
#include "services/auth/session_token.hpp"
#include "services/auth/token_store.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/isolated_home.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::api::handlers {
namespace org_admin_routes_test {

using kestrune::testing::StubGateway;
using kestrune::testing::StubReply;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The column is part of the expected text. Both an HTML page and the bare words "Token expired"
// fail on their first character, so one constant serves both cases.
const std::string kNotJson =
    R"({"error":{"code":"BAD_GATEWAY","message":"gateway answer unusable: not JSON: expected value at line 1 column 1"}})";
// A body of no bytes has its own wording instead of a parse error, and it turns even a 200 from
// the gateway into a 502.
const std::string kEmpty = R"({"error":{"code":"BAD_GATEWAY","message":"gateway answer unusable: empty body"}})";

// Joins the signed-in fixture's router, stub gateway and token provider to an active organisation.
// A test queues gateway replies on stub_, calls send, then reads what the stub recorded. Nobody is
// signed in until a test calls sign_in, so by default the bearer sent on is the caller's.
class OrgAdminRoutesTest : public testing::SignedInRoutesTest {
protected:
    // The space in the id is deliberate: it must reach the gateway as o%201, so a route that
    // pastes the id in unencoded fails the path checks.
    OrgAdminRoutesTest() { set_org("o 1"); }

    // A separate void function because ASSERT_TRUE returns on failure, which a constructor body
    // cannot contain. The registry lock is held only until this returns, so it is free again
    // before a route is called.
    void set_org(const std::string& org_id) {
        auto guard = state_->registry->lock();
        ASSERT_TRUE(db::registry::write_org_context(***guard, org_id, "admin"));
    }
    // The page's request: local token, UI capability, the caller's bearer and a JSON body.
    Response send(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt,
                  Headers headers = {{"Authorization", "Bearer caller"}}) {
        // Added to whatever headers the caller chose, so passing an empty list drops only the
        // bearer. A 401 in such a case is then about Authorization and not about the local token
        // or the capability.
        headers.emplace_back("X-Kestrune-Local-Token", testing::kTestToken);
        headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        // No body and an empty body are different requests: nullopt sends no Content-Type and gets
        // 415 from a route that wants JSON, while "" is declared as JSON and fails to parse with
        // 400.
        if (body) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router_, testing::make_request(method, "/api/v1/internal" + path, std::move(headers)),
                            body.value_or(""));
    }

};

// Checks each route in both directions: method, encoded path, body and headers on the way out,
// then status and body on the way back.
TEST_F(OrgAdminRoutesTest, EachRouteMakesItsOneGatewayRequestWithEveryValueAsOneSegment) {
    struct Case {
        std::string method;
        std::string path;  // as the page sends it
        std::optional<std::string> body;
        std::string gateway_method;
        std::string gateway_path;  // as the gateway receives it, still encoded
        std::string gateway_body;
    };
    // Keys are out of alphabetical order on purpose. The gateway must receive is_team_admin first,
    // which shows the body is parsed and written again and not copied byte for byte.
    const std::string members = R"({"user_id":"u1","is_team_admin":true})";
    // Encoded values must stay encoded: u%2F1%23x decoded in the path would become an extra
    // segment and a fragment. "..x" passes because only a whole dot segment is refused. The null
    // and "deny" rows show that a body need not be an object. Grant and project paths carry no
    // organisation id.
    const Case cases[] = {
        {"GET", "/orgs/teams", {}, "GET", "/v1/orgs/o%201/teams", ""},
        {"POST", "/orgs/teams", R"({ "name": "Core", "a": [1, 2.5] })", "POST", "/v1/orgs/o%201/teams",
         R"({"a":[1,2.5],"name":"Core"})"},
        {"DELETE", "/orgs/teams/t%3Fq", {}, "DELETE", "/v1/orgs/o%201/teams/t%3Fq", ""},
        {"PATCH", "/orgs/teams/..x", R"({"name":"C"})", "PATCH", "/v1/orgs/o%201/teams/..x", R"({"name":"C"})"},
        {"GET", "/orgs/members", {}, "GET", "/v1/orgs/o%201/members", ""},
        {"POST", "/orgs/teams/t%20one/members", members, "POST", "/v1/orgs/o%201/teams/t%20one/members",
         R"({"is_team_admin":true,"user_id":"u1"})"},
        {"DELETE", "/orgs/teams/t1/members/u%2F1%23x", {}, "DELETE", "/v1/orgs/o%201/teams/t1/members/u%2F1%23x", ""},
        {"GET", "/orgs/grants/c1", {}, "GET", "/v1/projects/c1/grants", ""},
        {"PUT", "/orgs/grants/c1", R"({"b":1,"a":2})", "PUT", "/v1/projects/c1/grants", R"({"a":2,"b":1})"},
        {"PUT", "/orgs/grants/c1", "null", "PUT", "/v1/projects/c1/grants", "null"},
        {"DELETE", "/orgs/grants/c1/user/a%2Fb", {}, "DELETE", "/v1/projects/c1/grants/user/a%2Fb", ""},
        {"GET", "/orgs/access-requests", {}, "GET", "/v1/orgs/o%201/access-requests", ""},
        {"POST", "/projects/c%25/access-requests", "{}", "POST", "/v1/projects/c%25/access-requests", "{}"},
        {"POST", "/projects/c1/access-requests/u%2F2/decision", R"({"capability":"editor","action":"approve"})", "POST",
         "/v1/projects/c1/access-requests/u%2F2/decision", R"({"action":"approve","capability":"editor"})"},
        {"POST", "/projects/c1/access-requests/u2/decision", R"("deny")", "POST",
         "/v1/projects/c1/access-requests/u2/decision", R"("deny")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        // 201 shows the gateway's status is passed on and not replaced by 200. The unsorted keys,
        // nested ones too, show that the answer is also rewritten in sorted order.
        stub_.push(StubReply{201, R"({"z":{"y":1,"x":2},"a":null})"});
        // The stub's count runs on through the whole table, so each row measures its own growth.
        const std::size_t before = stub_.request_count();
        Response answer = send(c.method, c.path, c.body);
        EXPECT_EQ(answer.status(), 201) << answer.http.body;
        EXPECT_EQ(answer.http.body, R"({"a":null,"z":{"x":2,"y":1}})");
        EXPECT_EQ(*answer.http.headers.find("content-type"), "application/json");
        // Has to stop the test on failure: with no new request, back() below would read the
        // previous row's request, or an empty list on the first row.
        ASSERT_EQ(stub_.request_count(), before + 1);
        const auto request = stub_.requests().back();
        EXPECT_EQ(request.method, c.gateway_method);
        EXPECT_EQ(request.path, c.gateway_path);
        EXPECT_EQ(request.query, "");
        EXPECT_EQ(request.body, c.gateway_body);
        EXPECT_EQ(request.header("Authorization"), "Bearer caller");
        // Content-Type goes out exactly when the page sent a body, so GET and DELETE carry none.
        EXPECT_EQ(request.header("Content-Type").has_value(), c.body.has_value());
        // The local token authenticates the page to this program and must not travel on to the
        // gateway.
        EXPECT_FALSE(request.header("X-Kestrune-Local-Token").has_value());
    }
}

// Every refusal here is decided locally, so no reply is queued and the stub must stay untouched.
TEST_F(OrgAdminRoutesTest, RefusalsComeBeforeAnyGatewayRequest) {
    struct Case {
        std::string method;
        std::string path;
        std::optional<std::string> body;
        Headers headers;
        int status;
        std::string answer;  // empty: only the status is checked
    };
    const Headers caller = {{"Authorization", "Bearer caller"}};
    const std::string no_header = R"({"error":{"code":"UNAUTHORIZED","message":"missing or invalid Authorization header"}})";
    // A bearer with non-ASCII bytes counts as no header at all. %2E is decoded before the check,
    // so it is refused like "..". For the repeated name, column 18 is the closing quote of the
    // second key: the first pair and its comma fill columns 2 to 12, the second key 13 to 18. The
    // 405 rows use known paths with a method they do not serve.
    const Case cases[] = {
        {"GET", "/orgs/teams", {}, {}, 401, no_header},
        {"PUT", "/orgs/grants/c1", "{}", {{"Authorization", "Bearer caf\xC3\xA9"}}, 401, no_header},
        {"DELETE", "/orgs/teams/..", {}, caller, 400,
         R"({"error":{"code":"VALIDATION_ERROR","message":"invalid path value \"..\""}})"},
        {"DELETE", "/orgs/grants/c1/user/%2E", {}, caller, 400, ""},
        {"POST", "/orgs/teams", "", caller, 400, ""},
        {"PUT", "/orgs/grants/c1", "{\"a\":", caller, 400, ""},
        // A key given twice, at any level, is the caller's mistake: which one the gateway would
        // take is not for this side to guess.
        {"POST", "/orgs/teams", R"({"name":"t","name":"u"})", caller, 400,
         "Failed to parse the request body as JSON: duplicate field `name` at line 1 column 18"},
        {"POST", "/orgs/teams/t1/members", R"({"user_id":"u1","roles":[{"r":1,"r":2}]})", caller, 400, ""},
        {"POST", "/projects/c1/access-requests", std::nullopt, caller, 415,
         "Expected request with `Content-Type: application/json`"},
        {"GET", "/projects/c1/access-requests", {}, caller, 405, ""},
        {"POST", "/orgs/access-requests", "{}", caller, 405, ""},
        {"DELETE", "/orgs/grants/c1", {}, caller, 405, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        Response answer = send(c.method, c.path, c.body, c.headers);
        EXPECT_EQ(answer.status(), c.status) << answer.http.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(answer.http.body, c.answer);
        }
    }
    // One check after the loop covers every row, since any request that slipped through would
    // still be counted.
    EXPECT_EQ(stub_.request_count(), 0u);

    // Without an active organisation every route stops there, those whose gateway path does not
    // name it included.
    {
        // The inner block ends the lock's life before the next send.
        auto guard = state_->registry->lock();
        ASSERT_TRUE(db::registry::clear_org_context(***guard));
    }
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/orgs/members"}, {"GET", "/orgs/grants/c1"}, {"DELETE", "/orgs/grants/c1/team/t1"},
             {"POST", "/projects/c1/access-requests"}, {"POST", "/projects/c1/access-requests/u1/decision"}}) {
        // POST routes get a valid "{}" so that a missing body cannot be what stops them.
        Response answer = send(method, path, method == "POST" ? std::optional<std::string>("{}") : std::nullopt);
        EXPECT_EQ(answer.status(), 403) << path;
        EXPECT_EQ(answer.http.body, R"({"error":{"code":"FORBIDDEN","message":"no active organization"}})") << path;
    }
    // Both the bearer and the organisation are missing here, and the answer is the one for the
    // bearer: that check comes first.
    EXPECT_EQ(send("GET", "/orgs/teams", {}, {}).http.body, no_header);
    EXPECT_EQ(stub_.request_count(), 0u);
}

// Covers usable answers, which keep their status, unusable ones, which become 502, and then the
// two ways of getting no answer at all.
TEST_F(OrgAdminRoutesTest, TheGatewaysAnswerComesBackWithItsStatus) {
    struct Case {
        StubReply reply;
        int status;
        std::string body;
    };
    // The expiry message must match as a whole: "token expired for good" merely begins with it and
    // is passed on as a plain 401. The bare text "Token expired" is not JSON, so it is a 502 and
    // not an expiry. The last row needs the x delimiter because its text contains a parenthesis
    // followed by a quote.
    const Case cases[] = {
        {{404, R"({"error":{"message":"no such team","code":"NOT_FOUND"}})"}, 404,
         R"({"error":{"code":"NOT_FOUND","message":"no such team"}})"},
        {{403, R"({"error":"not an admin"})"}, 403, R"({"error":"not an admin"})"},
        {{502, "<html>bad gateway</html>", "text/html"}, 502, kNotJson},
        {{200, ""}, 502, kEmpty},
        {{200, "[1,2]"}, 200, "[1,2]"},
        // A 401 that does not say the token expired is an ordinary answer.
        {{401, R"({"error":{"message":"token expired for good"}})"}, 401, R"({"error":{"message":"token expired for good"}})"},
        {{401, "Token expired"}, 502, kNotJson},
        // Never followed, never handed on: the page would go where the gateway says.
        {{302, ""}, 502,
         R"x({"error":{"code":"BAD_GATEWAY","message":"gateway answer unusable: status 302 Found (a redirect without a Location, not followed)"}})x"},
    };
    for (const Case& c : cases) {
        stub_.push(c.reply);
        Response answer = send("GET", "/orgs/teams");
        EXPECT_EQ(answer.status(), c.status) << c.reply.body;
        EXPECT_EQ(answer.http.body, c.body);
    }
    // Exactly one request per row, so neither a 401, a 502 nor a redirect caused a second call.
    EXPECT_EQ(stub_.request_count(), std::size(cases));
    EXPECT_EQ(provider_.token_requests().size(), 0u);

    // No answer in time is the gateway's stall; nobody there the program's own failure; neither is
    // asked a second time.
    home_.env().set("KESTRUNE_ORG_CALL_LIMIT_MS", "200");
    // The 30 second hold is far beyond the 200 ms limit, so the timeout decides the outcome;
    // release_waits then frees the stub from the rest of the hold.
    stub_.push(StubReply{200, "{}", "application/json", std::chrono::seconds(30)});
    Response late = send("GET", "/orgs/teams");
    stub_.release_waits();
    EXPECT_EQ(stub_.request_count(), std::size(cases) + 1);
    EXPECT_EQ(late.status(), 504);
    const auto stalled = nlohmann::json::parse(late.http.body)["error"];
    EXPECT_EQ(stalled["code"], "GATEWAY_TIMEOUT");
    EXPECT_TRUE(stalled["message"].get<std::string>().starts_with("gateway stalled: the gateway took the request"))
        << stalled;
    // Port 1 on loopback is expected to have no listener, so the connection itself fails. That
    // yields 500, unlike the 504 for a gateway that accepted the request and stayed silent.
    home_.env().set("KESTRUNE_GATEWAY_URL", "http://127.0.0.1:1");
    Response unreachable = send("GET", "/orgs/teams");
    EXPECT_EQ(unreachable.status(), 500);
    const auto error = nlohmann::json::parse(unreachable.http.body)["error"];
    EXPECT_EQ(error["code"], "INTERNAL_ERROR");
    EXPECT_TRUE(error["message"].get<std::string>().starts_with("worker request failed: ")) << error;
    // Still only the stalled request beyond the table, so the unreachable call never arrived at
    // the stub.
    EXPECT_EQ(stub_.request_count(), std::size(cases) + 1);
}

TEST_F(OrgAdminRoutesTest, TheStoredSessionTokenWinsAndTheCallersIsTheFallback) {
    struct Case {
        std::string authorization;
        std::string sent;
    };
    // Signed out: the caller's value, less an exact leading "Bearer ".
    const Case signed_out[] = {{"Bearer caller", "Bearer caller"}, {"bearer x", "Bearer bearer x"}, {"tok", "Bearer tok"}};
    for (const Case& c : signed_out) {
        EXPECT_EQ(send("GET", "/orgs/members", {}, {{"Authorization", c.authorization}}).status(), 200);
        EXPECT_EQ(stub_.authorizations().back(), c.sent) << c.authorization;
    }
    // From here on the stored token is used, although the request below still carries the caller's
    // own bearer.
    sign_in("stored");
    EXPECT_EQ(send("PUT", "/orgs/grants/c1", "{}", {{"Authorization", "Bearer caller"}}).status(), 200);
    EXPECT_EQ(stub_.authorizations().back(), "Bearer stored");
}

// Two rounds on one session: the first renewal succeeds and leaves "new" stored, and the second
// round starts from that token.
TEST_F(OrgAdminRoutesTest, AnExpiredBearerIsRenewedOnceAndTheSameBodySentAgain) {
    sign_in("old");
    provider_.queue_token(kestrune::testing::token_answer("new", "refresh-2", 3600));
    // Spaces, trailing dots and letter case do not matter when the message is compared, as this
    // reply and the two further down show together.
    stub_.push(StubReply{401, R"({"error":{"code":"UNAUTHORIZED","message":" Token expired.. "}})"});
    stub_.push(StubReply{200, R"({"grants":[]})"});
    // Must exist before the request, since it is searched afterwards for the retry message.
    logging::Capture capture;
    Response put = send("PUT", "/orgs/grants/c1", R"({"grantee_kind":"user","grantee_id":"u1","capability":"viewer"})");
    EXPECT_EQ(put.status(), 200) << put.http.body;
    EXPECT_EQ(put.http.body, R"({"grants":[]})");
    EXPECT_EQ(stub_.authorizations(), (std::vector<std::string>{"Bearer old", "Bearer new"}));
    const auto requests = stub_.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The retry has to repeat the complete body, because the first attempt has already used it up
    // on the wire.
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_EQ(requests[1].body, R"({"capability":"viewer","grantee_id":"u1","grantee_kind":"user"})");
    EXPECT_EQ(provider_.token_requests().size(), 1u);
    EXPECT_EQ(capture.find("gateway refused an expired bearer; retrying once with a refreshed token").size(), 1u);

    // A second expiry after the renewal ends the session.
    provider_.queue_token(kestrune::testing::token_answer("newer", "refresh-3", 3600));
    // Two refusals are queued: one for "new", one for the renewed "newer". The second is not
    // handed back; the page gets the SessionExpired answer instead.
    stub_.push(StubReply{401, R"({"error":{"message":"token expired"}})"});
    stub_.push(StubReply{401, R"({"error":{"message":"TOKEN EXPIRED."}})"});
    Response ended = send("DELETE", "/orgs/teams/t1");
    EXPECT_EQ(ended.status(), 401);
    EXPECT_EQ(ended.http.body, R"({"error":{"code":"UNAUTHORIZED","message":"SessionExpired"}})");
    // Two requests from each round: the second refusal did not lead to a third attempt.
    EXPECT_EQ(stub_.request_count(), 4u);
    // The end of the session is signalled once, and the successful renewal before it signalled
    // nothing.
    EXPECT_EQ(signals_, 1);
}

TEST_F(OrgAdminRoutesTest, ARenewalThatBringsNoNewTokenHandsBackTheFirstRefusal) {
    // Already compact and in sorted key order, so the rewritten answer can be compared with this
    // same text.
    const std::string expired = R"({"error":{"code":"UNAUTHORIZED","message":"Token expired."}})";
    // Signed out there is nothing to renew; signed in, the provider may renew to the same token.
    for (const bool signed_in : {false, true}) {
        SCOPED_TRACE(signed_in ? "renewed to the same token" : "signed out");
        if (signed_in) {
            sign_in("same");
            provider_.queue_token(kestrune::testing::token_answer("same", "refresh-2", 3600));
        }
        stub_.push(StubReply{401, expired});
        const std::size_t before = stub_.request_count();
        Response answer = send("GET", "/orgs/access-requests");
        EXPECT_EQ(answer.status(), 401);
        EXPECT_EQ(answer.http.body, expired);
        // A retry with the same token could only be refused again, so none is made, even after a
        // completed exchange.
        EXPECT_EQ(stub_.request_count(), before + 1);
        EXPECT_EQ(provider_.token_requests().size(), signed_in ? 1u : 0u);
    }
    // Unlike a second expiry after a real renewal, this refusal leaves the session standing.
    EXPECT_EQ(signals_, 0);
}

// Calls that meet the same expired token at once share one renewal: each retries with the token
// the first renewal stored, so twenty calls make one exchange and forty gateway requests.
TEST_F(OrgAdminRoutesTest, CallsMeetingOneExpiredTokenTogetherShareOneRenewal) {
    sign_in("old");
    // The refusals of the old token are held back until every call has met one.
    stub_.set_responder([](const kestrune::testing::StubRequest& request) -> std::optional<StubReply> {
        // Chosen by bearer and not from a queue, because the order in which twenty threads' first
        // calls and retries arrive is not fixed.
        if (request.header("Authorization") == "Bearer old") {
            // The 20 seconds are only an upper bound; release_waits below normally ends the hold
            // much sooner.
            return StubReply{401, R"({"error":{"message":"Token expired."}})", "application/json", std::chrono::seconds(20)};
        }
        return StubReply{200, R"({"teams":[]})"};
    });
    provider_.queue_token(kestrune::testing::token_answer("new", "refresh-2", 3600));
    constexpr int kCalls = 20;
    std::vector<std::thread> callers;
    // Sized before the threads start, so each one writes its own element without a lock and
    // nothing reallocates.
    std::vector<int> statuses(kCalls, 0);
    for (int i = 0; i < kCalls; ++i) {
        // i is captured by value: by reference, a thread could read the index after the loop had
        // moved on.
        callers.emplace_back([&, i] { statuses[i] = send("GET", "/orgs/teams").status(); });
    }
    // EXPECT and not ASSERT: returning early would destroy threads that are still joinable, which
    // terminates the program.
    EXPECT_TRUE(stub_.wait_for_requests(kCalls, std::chrono::seconds(10)));
    stub_.release_waits();
    // All threads must be joined before statuses is read.
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(statuses, std::vector<int>(kCalls, 200));
    EXPECT_EQ(provider_.token_requests().size(), 1u);
    const auto sent = stub_.authorizations();
    EXPECT_EQ(sent.size(), 2u * kCalls);
    // The even split, 20 old and 20 new, shows that no call started with the new token and none
    // retried with the old one.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Bearer old"), kCalls);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Bearer new"), kCalls);
    EXPECT_EQ(signals_, 0);
}

}  // namespace org_admin_routes_test
}  // namespace kestrune::api::handlers

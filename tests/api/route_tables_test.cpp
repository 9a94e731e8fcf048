// The real router against the route tables: it holds exactly their routes, in their order, with
// the checks they give, and every route answers through those checks.
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_error.hpp"
#include "api/api_test_support.hpp"
#include "api/local_token.hpp"
#include "api/loopback_host.hpp"
#include "api/project_scope.hpp"
#include "api/route_table.hpp"
#include "api/routes.hpp"
#include "api/ui_capability.hpp"
#include "support/capability_refusal.hpp"

namespace kestrune::api {
namespace {

using testing::Check;
using testing::FullRoute;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Round brackets matter: with braces the string would hold two characters, the one with code 64
// and an `a`, not 64 times `a`. `SetUp` stores the same constant as the project's token, so the
// header and the database row change together.
const std::string kProjectToken(64, 'a');

// Guards as `describe` lists them, from the one nearest the operation outwards. The lists are
// compared as joined text, so a right set of guards in the wrong order fails too.
std::vector<std::string> expected_guards(const FullRoute& route) {
    const std::string owner(kProjectOwnerGuard);
    const std::string host(kForeignHostGuard);
    // Comes before the switch because the guards of the MCP set don't depend on the row's check.
    if (route.mcp) return {host, owner, std::string(kProjectTokenGuard)};
    switch (route.check) {
        case Check::Open: return {host, owner, std::string(kLocalTokenGuard)};
        case Check::UiCapability:
            // The capability stands first, so it is the innermost guard: a request without the
            // token gets the token guard's 401 and never the capability's 403.
            return {std::string(kUiCapabilityGuard), host, owner, std::string(kLocalTokenGuard)};
        case Check::HookEvent:
            // No foreign-host guard here: the loopback guard takes its place, which is why a bad
            // host gets a different text on these routes. The body limit shows up in the listing
            // as a guard whose name carries the number.
            return {std::string(kLoopbackHostGuard), "body_limit:" + std::to_string(kHookEventBodyLimit), owner,
                    std::string(kLocalTokenGuard)};
    }
    // Reached only by a `Check` value without a case above. The empty list then prints as `[]`.
    return {};
}

// Both sides of the order test go through this one format, so two lines differ only where the
// method, path or guards do. Guards `a` and `b` on `GET /p` give `GET /p [a,b]`.
std::string describe_line(const std::string& method, const std::string& pattern, const std::vector<std::string>& guards) {
    std::string line = method + " " + pattern + " [";
    for (std::size_t i = 0; i < guards.size(); ++i) line += (i ? "," : "") + guards[i];
    return line + "]";
}

// GoogleTest makes a new fixture object for each test, so every test starts from its own database
// state and router and sees nothing that another one changed.
class RouteTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Project `P` is the one behind `kProjectToken`; without this row the MCP requests that
        // carry the token would belong to no project.
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'goal', '" +
            kProjectToken + "');");
        // Has to follow the line above, since the router is built from the finished state.
        router_ = build_router(state_);
    }

    // The set's token (and, with `ui`, the page's capability).
    static Headers credentials(bool mcp, bool ui) {
        Headers headers;
        // Sends the token of the route's own set only, so a refusal or a pass can't be due to the
        // other set's token.
        if (mcp) headers.emplace_back(kProjectTokenHeader, kProjectToken);
        else headers.emplace_back(kLocalTokenHeader, testing::kTestToken);
        // The test state has to accept this value: in the last test `PUT /hook/h1` gets as far as
        // its own 404 only by passing the capability guard.
        if (ui) headers.emplace_back(kUiCapabilityHeader, std::string(64, 'c'));
        return headers;
    }

    Response send(const std::string& method, const std::string& target, Headers headers, std::string body = {}) {
        return testing::run(router_, testing::make_request(method, target, std::move(headers)), std::move(body));
    }

    // Declared before the router and therefore destroyed after it.
    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(RouteTablesTest, RouterHoldsExactlyTheTablesInOrder) {
    // The health route belongs to neither table. The router lists it first, with the host guard
    // alone and no token.
    std::vector<std::string> expected = {describe_line("GET", std::string(kHealthPath), {std::string(kForeignHostGuard)})};
    // The tables keep registration order, while `describe` puts a path's methods together. The PUT
    // and the GET of `/projects/:project_id/settings`, many rows apart in the table, show why the
    // reordering is needed.
    for (const auto& route : testing::router_order(testing::table_routes())) {
        expected.push_back(describe_line(route.method, route.path, expected_guards(route)));
    }
    std::vector<std::string> actual;
    for (const auto& route : router_.describe()) actual.push_back(describe_line(route.method, route.pattern, route.guards));

    // The form with four iterators stops at the end of the shorter list, so a route missing or
    // added at the end shows as one iterator at its end and the other not.
    const auto [want, have] = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    // Both iterators must have reached their ends; one alone would let extra routes through. The
    // index in the message counts the health route as 0.
    EXPECT_TRUE(want == expected.end() && have == actual.end())
        << "first difference at route " << (want - expected.begin()) << ": the tables have "
        << (want == expected.end() ? "<nothing>" : *want) << ", the router has "
        << (have == actual.end() ? "<nothing>" : *have);
}

TEST_F(RouteTablesTest, EveryRouteAnswersThroughItsChecks) {
    for (const auto& route : testing::table_routes()) {
        SCOPED_TRACE(route.name());
        const std::string target = testing::concrete_target(route.path);

        // Without the set's token the set's guard answers: never 404 or 405.
        Response anonymous = send(route.method, target, {{"Content-Type", "application/json"}}, "{}");
        // An unmatched path is answered 404 without any guard running, so a 401 also shows that
        // the router knows the path.
        EXPECT_EQ(anonymous.status(), 401);
        // The text differs between the sets and so tells which set's guard gave the answer.
        EXPECT_EQ(anonymous.http.body, route.mcp ? R"({"error":"missing_project_token"})"
                                                 : R"({"error":"missing_or_invalid_local_token"})");
        // With the token alone a developer's act is refused before its operation runs (the
        // operations have tests of their own and act on the state).
        if (route.check != Check::UiCapability) continue;
        Response token_only = send(route.method, target, credentials(route.mcp, false));
        // 403 and no longer 401: the token was accepted, and only the capability is missing.
        EXPECT_EQ(token_only.status(), 403);
        EXPECT_EQ(token_only.http.body, kestrune::testing::capability_refusal_body());
    }
}

// A page of another site whose name was rebound to 127.0.0.1 sends its own name as the Host: with
// every credential the set asks for, each route refuses it before its operation runs, and the
// loopback names still reach the operation.
TEST_F(RouteTablesTest, EveryRouteRefusesAHostNamingAnotherMachine) {
    // `dump` without arguments writes compact JSON with the keys in alphabetical order, so the
    // whole body can be compared as text.
    const std::string refused =
        nlohmann::json{{"error", {{"code", "FORBIDDEN"}, {"message", std::string(kForeignHostRefused)}}}}.dump();
    const std::string hook_refused = R"({"error":{"code":"FORBIDDEN","message":"hook routes only accept loopback requests"}})";
    // Apart from the first, each name contains a loopback name and adds something: a longer
    // domain, a trailing dot, text after the bracket. A guard that compared only the beginning
    // would let them in.
    for (const char* host : {"evil.example", "127.0.0.1.nip.io:4823", "localhost.:4823", "[::1].evil:80"}) {
        SCOPED_TRACE(host);
        for (const auto& route : testing::table_routes()) {
            SCOPED_TRACE(route.name());
            // Token and capability are both sent, so the host is the only thing left to refuse.
            Headers headers = credentials(route.mcp, true);
            headers.emplace_back("Host", host);
            Response answer = send(route.method, testing::concrete_target(route.path), headers, "{}");
            EXPECT_EQ(answer.status(), 403);
            EXPECT_EQ(answer.http.body, route.check == Check::HookEvent ? hook_refused : refused);
        }
        // Health asks for no token, but the host guard covers it as well.
        Response health = send("GET", std::string(kHealthPath), {{"Host", host}});
        EXPECT_EQ(health.status(), 403);
        EXPECT_EQ(health.http.body, refused);
    }
    // The other side of the rule: a port, capital letters and the bracketed IPv6 form are all
    // accepted.
    for (const char* host : {"127.0.0.1:4823", "LocalHost:4823", "[::1]:4823"}) {
        SCOPED_TRACE(host);
        Headers headers = credentials(false, true);
        headers.emplace_back("Host", host);
        EXPECT_EQ(send("GET", "/api/v1/internal/projects", headers).status(), 200);
        EXPECT_EQ(send("GET", std::string(kHealthPath), {{"Host", host}}).status(), 200);
    }
}

// Which operation a request reaches: literal segments beat parameters, one relative path in the
// two sets reaches two operations, and a path without the method answers 405.
TEST_F(RouteTablesTest, RequestsReachTheOperationTheTablesName) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        // Stays null in rows with three values; only the status is checked for them.
        const char* answer = nullptr;  // the operation's own answer
    };
    // An operation's own 404 has a body, while the router's 404 for an unknown path is empty, so
    // the texts prove which operation ran. `PUT /hook/stop` gives 405 although `PUT /hook/:id`
    // exists, because the literal path has won; `PUT /hook/h1` does reach the parameter route. The
    // two `/task/t1` rows differ only in their set, and so in the wording of the answer.
    const Case cases[] = {
        {"GET", "/api/v1/internal/project/nope", 404,
         R"({"error":{"code":"NOT_FOUND","message":"project not found: nope"}})"},
        {"POST", "/api/v1/internal/hook/stop", 400},
        {"POST", "/api/v1/internal/hook/prompt", 400},
        {"PUT", "/api/v1/internal/hook/stop", 405},
        {"DELETE", "/api/v1/internal/hook/stop", 405},
        {"PUT", "/api/v1/internal/hook/h1", 404, R"({"error":{"code":"NOT_FOUND","message":"hook not found: h1"}})"},
        {"GET", "/api/v1/internal/changes/purge-ignored/count?project_id=nope", 404,
         R"({"error":{"code":"NOT_FOUND","message":"project not found: nope"}})"},
        {"GET", "/api/v1/internal/changes/c1", 404,
         R"({"error":{"code":"NOT_FOUND","message":"change_event not found: c1"}})"},
        {"GET", "/api/v1/internal/phase/p1/tasks/reorder", 405},
        {"POST", "/api/v1/internal/version/snapshot", 422},
        {"GET", "/api/v1/internal/version/events", 400},
        {"DELETE", "/api/v1/internal/orgs/grants/g1/team/t1", 401,
         R"({"error":{"code":"UNAUTHORIZED","message":"missing or invalid Authorization header"}})"},
        {"GET", "/api/v1/internal/task/t1", 404, R"({"error":{"code":"NOT_FOUND","message":"task not found: t1"}})"},
        {"GET", "/api/v1/mcp/task/t1", 404, R"({"error":{"code":"NOT_FOUND","message":"task t1 not found"}})"},
        {"GET", "/api/v1/mcp/project", 200},
        {"POST", "/api/v1/mcp/project", 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // Carries both tokens and the capability, so one list of headers gets past the guards of
        // either set and the status comes from behind them.
        Headers headers = {{std::string(kLocalTokenHeader), testing::kTestToken},
                           {std::string(kProjectTokenHeader), kProjectToken},
                           {std::string(kUiCapabilityHeader), std::string(64, 'c')},
                           {"Content-Type", "application/json"},
                           {"Host", "127.0.0.1"}};
        Response response = send(c.method, c.target, std::move(headers), "{}");
        EXPECT_EQ(response.status(), c.status);
        // Comparing a string with a null pointer is undefined, so rows without an answer have to
        // skip this.
        if (c.answer) {
            EXPECT_EQ(response.http.body, c.answer);
        }
    }
}

}  // namespace
}  // namespace kestrune::api

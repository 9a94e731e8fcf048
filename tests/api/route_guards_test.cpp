// Walks every route of the real router and checks the guards its registration order gave it: a
// route added after its group's checks would otherwise be silently unguarded.
#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/route_table.hpp"
#include "api/routes.hpp"
#include "api/ui_capability.hpp"

namespace kestrune::api {
namespace {

using testing::kTestToken;
using testing::make_request;
using testing::run;

// The routes the developer's own verdicts go through: they also need the page's UI capability.
std::set<std::string> ui_capability_routes() {
    std::set<std::string> out;
    for (const auto& route : testing::table_routes()) {
        if (route.check == testing::Check::UiCapability) out.insert(route.name());
    }
    return out;
}

bool has_guard(const Router::RouteInfo& route, std::string_view guard) {
    return std::find(route.guards.begin(), route.guards.end(), guard) != route.guards.end();
}

TEST(RouteGuardsTest, EveryRouteCarriesTheChecksOfItsSet) {
    const Router router = build_router(testing::test_state());
    const auto routes = router.describe();
    ASSERT_FALSE(routes.empty());
    std::set<std::string> seen_ui_routes;
    for (const auto& route : routes) {
        const std::string name = route.to_string();
        const std::string target = testing::concrete_target(route.pattern);
        // Every route refuses a Host naming another machine; the hook-event routes with their own check.
        EXPECT_TRUE(has_guard(route, kForeignHostGuard) || has_guard(route, kLoopbackHostGuard)) << name;
        if (route.pattern == kHealthPath) {
            EXPECT_EQ(route.guards, std::vector<std::string>{std::string(kForeignHostGuard)}) << name;
            continue;
        }
        if (route.pattern.starts_with(std::string(kInternalPrefix) + "/")) {
            EXPECT_TRUE(has_guard(route, kLocalTokenGuard)) << name;
            EXPECT_EQ(run(router, make_request(route.method, target)).status(), 401) << name;
        } else if (route.pattern.starts_with(std::string(kMcpPrefix) + "/")) {
            EXPECT_TRUE(has_guard(route, kProjectTokenGuard)) << name;
            Response refused = run(router, make_request(route.method, target));
            EXPECT_EQ(refused.status(), 401) << name;
            EXPECT_EQ(refused.http.body, R"({"error":"missing_project_token"})") << name;
        } else {
            ADD_FAILURE() << "route outside the health route and both sets: " << name;
        }
        if (has_guard(route, kUiCapabilityGuard)) {
            seen_ui_routes.insert(name);
            // With the local token but without the page's capability.
            Response refused = run(router, make_request(route.method, target, {{"X-Kestrune-Local-Token", kTestToken}}));
            EXPECT_EQ(refused.status(), 403) << name;
        }
    }
    EXPECT_EQ(seen_ui_routes, ui_capability_routes());
}

// The real router over a main database holding project P, and the headers that pass every guard
// (the page's token and capability, P's project token) with a JSON content type.
struct WalkedRouter {
    std::shared_ptr<app::AppState> state = testing::test_state_with_main_db(
        "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'g', 'walk-token');");
    Router router = build_router(state);
    std::vector<std::pair<std::string, std::string>> credentials = {
        {"X-Kestrune-Local-Token", kTestToken},
        {"X-Kestrune-UI-Capability", state->ui_capability},
        {"X-Kestrune-Project-Token", "walk-token"},
        {"Content-Type", "application/json"}};
};

// A NUL character in any text of any framed route, a path parameter, a query value or a JSON body
// member, is refused with 400 VALIDATION_ERROR naming it, before the operation (and so SQLite) sees it. The agents'
// hook intake is the one road that keeps what it was sent: it is not framed.
TEST(RouteGuardsTest, EveryRouteRefusesANulCharacterNamingWhereItWas) {
    const WalkedRouter walked_router;
    const Router& router = walked_router.router;
    const auto& credentials = walked_router.credentials;
    const auto unframed = [](const std::string& pattern) {
        return pattern == kHealthPath || pattern.find("/hook/") != std::string::npos;
    };
    int walked = 0;
    for (const auto& route : router.describe()) {
        if (unframed(route.pattern)) continue;
        ++walked;
        const std::string name = route.to_string();
        const std::string target = testing::concrete_target(route.pattern);

        Response query = run(router, make_request(route.method, target + "?q=a%00b", credentials));
        EXPECT_EQ(query.status(), 400) << name << ": " << query.http.body;
        EXPECT_EQ(query.http.body, R"({"error":{"code":"VALIDATION_ERROR","message":"q contains a disallowed character U+0000"}})") << name;

        if (const auto colon = route.pattern.find("/:"); colon != std::string::npos) {
            const auto end = route.pattern.find('/', colon + 1);
            const std::string param = route.pattern.substr(colon + 2, end == std::string::npos ? std::string::npos : end - colon - 2);
            std::string with_nul = route.pattern;
            with_nul.replace(colon + 1, param.size() + 1, "a%00b");
            Response path = run(router, make_request(route.method, testing::concrete_target(with_nul), credentials));
            EXPECT_NE(path.status(), 500) << name << ": " << path.http.body;
            if (path.status() == 400) {
                EXPECT_EQ(path.http.body, fmt::format(R"({{"error":{{"code":"VALIDATION_ERROR","message":"{} contains a disallowed character U+0000"}}}})", param)) << name;
            }
        }

        Request request = make_request(route.method, target, credentials);
        Outcome outcome = router.handle(request);
        // The evaluation route relays its body to the gateway as it is: no text of it is stored.
        if (!std::holds_alternative<BodyNeeded>(outcome) || route.pattern.ends_with("/receipts/zerk-eval")) continue;
        Response body = testing::finish(std::move(outcome), request, R"({"name":{"parts":["a","b\u0000c"]}})");
        EXPECT_EQ(body.status(), 400) << name << ": " << body.http.body;
        EXPECT_EQ(body.http.body, R"({"error":{"code":"VALIDATION_ERROR","message":"name.parts[1] contains a disallowed character U+0000"}})") << name;
    }
    EXPECT_GT(walked, 100);
}

// Beyond NUL no column refuses a character (their checks are value sets and byte caps, which the
// records and services check first), so whatever else a caller puts in an id, a cursor or a search
// text is the caller's mistake at worst: a 4xx, never a 5xx from the database or the search index.
// The walk sends the characters that break text handling through every path parameter and every
// query member of the reading routes; a route or member that cannot answer in this test state even
// with a plain value (no registry, no gateway) is left out by that plain answer.
TEST(RouteGuardsTest, NoPathOrQueryTextMakesAnyRouteFail) {
    const WalkedRouter walked_router;
    const Router& router = walked_router.router;
    const auto& credentials = walked_router.credentials;
    const std::vector<std::string> texts = {
        "a%01%09%0A%0D%1B%7F%C2%85%C2%9F%E2%80%AE%E2%80%A8%EF%BF%BF%F0%9F%98%80'%22%5C%25*(:^-b",  // controls, bidi, quotes, search syntax
        "%FF%ED%A0%80%C0%80",  // not UTF-8: a stray byte, an encoded surrogate, an over-long NUL
        "%zz%",                // escapes that decode to nothing
        std::string(3000, 'x'),
    };
    const std::vector<std::string> query_members = {
        "account_id", "after", "awaiting", "chunk", "classification", "consume", "cursor", "domain", "dry_run",
        "entity_id", "entity_type", "full", "hash", "include_hidden", "include_packets", "include_scans", "intent",
        "limit", "map_kind", "map_scope_level", "no_evidence", "offset", "project_id", "q", "quiet", "scan_id",
        "scope", "sections", "session_id", "since", "source", "status", "task_id", "trigger_event", "user_action"};
    const auto send = [&](const Router::RouteInfo& route, const std::string& target) {
        Request request = make_request(route.method, target, credentials);
        Outcome outcome = router.handle(request);
        if (std::holds_alternative<BodyNeeded>(outcome)) return testing::finish(std::move(outcome), request, "{}");
        return testing::finish(std::move(outcome), request);
    };
    int walked = 0;
    for (const auto& route : router.describe()) {
        if (route.pattern == kHealthPath || route.pattern.find("/hook/") != std::string::npos) continue;
        const std::string plain = testing::concrete_target(route.pattern, "P");
        if (send(route, plain + "?project_id=P").status() >= 500) continue;
        ++walked;
        const auto with_member = [&](const std::string& member, const std::string& value) {
            return plain + "?" + member + "=" + value + (member == "project_id" ? "" : "&project_id=P");
        };
        for (const std::string& text : texts) {
            if (route.pattern.find("/:") == std::string::npos) break;
            Response path = send(route, testing::concrete_target(route.pattern, text));
            EXPECT_LT(path.status(), 500) << route.to_string() << " with " << text.substr(0, 24) << ": " << path.http.body;
        }
        // Query records belong to the reading routes.
        if (route.method != "GET" && route.method != "DELETE") continue;
        for (const std::string& member : query_members) {
            if (send(route, with_member(member, "P")).status() >= 500) continue;
            for (const std::string& text : texts) {
                Response query = send(route, with_member(member, text));
                EXPECT_LT(query.status(), 500) << route.to_string() << " " << member << "=" << text.substr(0, 24) << ": "
                                               << query.http.body;
            }
        }
    }
    EXPECT_GT(walked, 100);
}

}  // namespace
}  // namespace kestrune::api


// Walks every route of the real router and checks the guards its registration order gave it: a
// route added after its group's checks would otherwise be silently unguarded.
#include <algorithm>
#include <set>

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
        if (route.pattern == kHealthPath) {
            EXPECT_TRUE(route.guards.empty()) << name;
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

}  // namespace
}  // namespace kestrune::api

#include "api/request_headers.hpp"

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/project_scope.hpp"
#include "api/routes.hpp"
#include "api/ui_capability.hpp"

namespace kestrune::api {
namespace {

net::HttpHeaders with(std::string_view name, std::string value) {
    net::HttpHeaders headers;
    headers.add(std::string(name), std::move(value));
    return headers;
}

// The actor every write records, over every route of the real router: the header's kind counts
// only on the internal set and only beside the page's UI capability; the detail is always kept.
TEST(RequestHeadersTest, ActorRuleOverEveryRoute) {
    const auto state = testing::test_state();
    const std::string capability = state->ui_capability;
    struct Case {
        std::optional<std::string> actor;
        std::optional<std::string> capability;
        Actor internal;
        Actor mcp;
    };
    const Case cases[] = {
        {"user:alice", capability, {"user", "alice"}, {"agent", "alice"}},
        {"system", capability, {"system", ""}, {"agent", ""}},
        {"user:alice", std::nullopt, {"agent", "alice"}, {"agent", "alice"}},
        {"system:sync", std::nullopt, {"agent", "sync"}, {"agent", "sync"}},
        {"user:alice", std::string(64, 'x'), {"agent", "alice"}, {"agent", "alice"}},
        {"user:alice", capability + "c", {"agent", "alice"}, {"agent", "alice"}},
        {"User:alice", capability, {"agent", "alice"}, {"agent", "alice"}},
        {":x", capability, {"agent", "x"}, {"agent", "x"}},
        {"agent:a:b", capability, {"agent", "a:b"}, {"agent", "a:b"}},
        {" user:x", capability, {"agent", "x"}, {"agent", "x"}},
        {"user:caf\xC3\xA9", capability, {"agent", ""}, {"agent", ""}},
        {std::nullopt, capability, {"agent", ""}, {"agent", ""}},
    };
    const Router router = build_router(state);
    const auto routes = router.describe();
    ASSERT_FALSE(routes.empty());
    for (const auto& route : routes) {
        const bool mcp = route.pattern.starts_with(std::string(kMcpPrefix) + "/");
        for (const auto& c : cases) {
            Request request;
            request.state = state;
            request.matched_route = route.pattern;
            if (c.actor) request.http.headers.add(std::string(kActorHeader), *c.actor);
            if (c.capability) request.http.headers.add(std::string(kUiCapabilityHeader), *c.capability);
            EXPECT_EQ(request_actor(request), mcp ? c.mcp : c.internal)
                << route.to_string() << " actor " << c.actor.value_or("<absent>")
                << (c.capability == capability ? " with" : " without") << " capability";
        }
    }
}

TEST(RequestHeadersTest, ProjectScopedRequestIsAlwaysAnAgent) {
    const auto state = testing::test_state();
    Request request;
    request.state = state;
    request.http.headers.add(std::string(kActorHeader), "user:alice");
    request.http.headers.add(std::string(kUiCapabilityHeader), state->ui_capability);
    request.extensions.insert(ProjectScope{"p"});
    EXPECT_EQ(request_actor(request), (Actor{"agent", "alice"}));
}

TEST(RequestHeadersTest, BearerAndAccount) {
    EXPECT_EQ(bearer_from_headers(with("Authorization", "Bearer abc")), "abc");
    EXPECT_EQ(bearer_from_headers(with("Authorization", "Bearer  abc")), " abc");
    EXPECT_EQ(bearer_from_headers(with("Authorization", "Bearer ")), "");
    EXPECT_EQ(bearer_from_headers(with("Authorization", "bearer abc")), std::nullopt);
    EXPECT_EQ(bearer_from_headers(with("Authorization", "Basic abc")), std::nullopt);
    EXPECT_EQ(bearer_from_headers(with("Authorization", "")), std::nullopt);
    EXPECT_EQ(bearer_from_headers(net::HttpHeaders{}), std::nullopt);
    EXPECT_EQ(account_from_headers(with(kAccountHeader, " acc ")), " acc ");
    EXPECT_EQ(account_from_headers(with(kAccountHeader, "")), "");
    EXPECT_EQ(account_from_headers(with(kAccountHeader, "a\x01")), std::nullopt);
}

}  // namespace
}  // namespace kestrune::api

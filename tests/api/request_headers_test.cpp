#include "api/request_headers.hpp"

#include <gtest/gtest.h>

#include "api/project_scope.hpp"

namespace kestrune::api {
namespace {

net::HttpHeaders with(std::string_view name, std::string value) {
    net::HttpHeaders headers;
    headers.add(std::string(name), std::move(value));
    return headers;
}

TEST(RequestHeadersTest, ActorKindAndDetail) {
    struct Case {
        std::optional<std::string> value;
        Actor internal;
        Actor mcp;
    };
    const Case cases[] = {
        {"user:alice", {"user", "alice"}, {"agent", "alice"}},
        {"User:alice", {"agent", "alice"}, {"agent", "alice"}},
        {"system", {"system", ""}, {"agent", ""}},
        {":x", {"agent", "x"}, {"agent", "x"}},
        {"agent:a:b", {"agent", "a:b"}, {"agent", "a:b"}},
        {" user:x", {"agent", "x"}, {"agent", "x"}},
        {"user:caf\xC3\xA9", {"agent", ""}, {"agent", ""}},
        {std::nullopt, {"agent", ""}, {"agent", ""}},
    };
    for (const auto& c : cases) {
        net::HttpHeaders headers = c.value ? with(kActorHeader, *c.value) : net::HttpHeaders{};
        EXPECT_EQ(actor_from_headers(headers), c.internal) << c.value.value_or("<absent>");
        EXPECT_EQ(mcp_actor_from_headers(headers), c.mcp) << c.value.value_or("<absent>");
    }
}

TEST(RequestHeadersTest, RequestActorFollowsTheRouteSet) {
    Request internal;
    internal.http.headers = with(kActorHeader, "user:alice");
    EXPECT_EQ(request_actor(internal), (Actor{"user", "alice"}));
    Request mcp;
    mcp.http.headers = with(kActorHeader, "user:alice");
    mcp.extensions.insert(ProjectScope{"p"});
    EXPECT_EQ(request_actor(mcp), (Actor{"agent", "alice"}));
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

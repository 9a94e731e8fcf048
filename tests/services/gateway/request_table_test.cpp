// Gateway addresses filled with caller ids: each id stays one path segment, and the values that
// would change the path after normalisation are refused before any request exists.
#include "services/gateway/request_table.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::gateway {
namespace request_table_test {

// The first placeholder takes the base address as it is; the others take the values in order, each
// percent-encoded. Letters, digits and "-", ".", "_", "~" stay as they are.
TEST(GatewayRequestTableTest, PathValuesStayOneSegment) {
    struct Case {
        std::vector<std::string> values;
        std::string url;
    };
    // A percent sign is encoded too: "%2e%2e" becomes "%252e%252e", so decoding once gives back
    // the caller's text and not "..". Other characters go byte by byte, which makes the two UTF-8
    // bytes C3 A9 into "%C3%A9".
    const Case cases[] = {
        {{"org_1", "team-A.b~"}, "https://gw/v1/orgs/org_1/teams/team-A.b~"},
        {{"a/b", "c?d#e"}, "https://gw/v1/orgs/a%2Fb/teams/c%3Fd%23e"},
        {{"%2e%2e", "sp ace"}, "https://gw/v1/orgs/%252e%252e/teams/sp%20ace"},
        {{"\xC3\xA9", "..."}, "https://gw/v1/orgs/%C3%A9/teams/..."},
    };
    for (const auto& c : cases) {
        auto url = gateway_url_of("{}/v1/orgs/{}/teams/{}", "https://gw", c.values);
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(*url, c.url);
    }
}

// An empty value would collapse the segment and the dots would move the path. Three dots, accepted
// above, have no such meaning.
TEST(GatewayRequestTableTest, EmptyDotAndDotDotAreRefused) {
    for (const std::string bad : {"", ".", ".."}) {
        auto url = gateway_url_of("{}/v1/orgs/{}/teams/{}", "https://gw", {"org", bad});
        ASSERT_FALSE(url) << bad;
        EXPECT_EQ(url.error(), "invalid path value \"" + bad + "\"");
        EXPECT_FALSE(path_segment(bad));
    }
    // The number of values must match the placeholders after the base: here one, so none and two
    // both fail.
    EXPECT_FALSE(gateway_url_of("{}/v1/orgs/{}", "https://gw", {}));
    EXPECT_FALSE(gateway_url_of("{}/v1/orgs/{}", "https://gw", {"a", "b"}));
}

TEST(GatewayRequestTableTest, OnlyBodyRequestsCarryAContentType) {
    auto get = request_for_account_get("https://gw/v1/auth/me", "tok");
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(*get.headers.find("Authorization"), "Bearer tok");
    EXPECT_EQ(get.headers.find("Content-Type"), nullptr);
    EXPECT_TRUE(get.body.empty());

    // An empty token still produces the header, with nothing after "Bearer ".
    auto empty_bearer = bearer_request("DELETE", "https://gw/x", "");
    EXPECT_EQ(*empty_bearer.headers.find("Authorization"), "Bearer ");

    auto post = request_for_invoke_stream("https://gw/v1/invoke-stream", R"({"a":1})", "tok");
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(*post.headers.find("Content-Type"), "application/json");
    EXPECT_EQ(post.body, R"({"a":1})");
}

}  // namespace request_table_test
}  // namespace kestrune::services::gateway

// The organisation-admin helpers: which Authorization values pass, and the order in which the
// context's refusals come.
#include "api/handlers/proxy_auth.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/registry/registry_queries.hpp"
#include "net/http_headers.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::api::handlers {
namespace proxy_auth_test {

// An empty optional sends no header at all, while an empty string sends a header without text. The
// two must stay apart, because the first is refused and the second passes.
net::HttpHeaders with_authorization(std::optional<std::string> value) {
    net::HttpHeaders headers;
    if (value) headers.set("authorization", *value);
    return headers;
}

TEST(ProxyAuthTest, OnlyVisibleAsciiAndTabsPass) {
    struct Case {
        std::optional<std::string> value;
        bool passes;
    };
    // The accented letter is the two bytes C3 A9, both above ASCII. The last value gives its
    // length, 9, so that it ends on the control byte 01.
    const Case cases[] = {
        {"Bearer abc", true}, {"Bearer\tabc", true}, {"", true},
        {std::nullopt, false}, {"Bearer caf\xC3\xA9", false}, {std::string("Bearer a\x01", 9), false},
    };
    for (const auto& c : cases) {
        auto bearer = bearer_from_request(with_authorization(c.value));
        EXPECT_EQ(bearer.has_value(), c.passes) << c.value.value_or("<none>");
        if (!c.passes) {
            EXPECT_EQ(bearer.error().message(), "missing or invalid Authorization header");
        }
    }
}

TEST(ProxyAuthTest, TheContextNeedsACallerARegistryAnOrganisationAndAGateway) {
    kestrune::testing::IsolatedHome home;
    home.env().set("KESTRUNE_GATEWAY_URL", "https://gateway.example.com");
    // With both the header and the registry absent the answer is 401, so the header is checked
    // first.
    EXPECT_EQ(proxy_context(nullptr, with_authorization(std::nullopt)).error().status(), 401);
    EXPECT_EQ(proxy_context(nullptr, with_authorization("Bearer t")).error().message(), "registry database not configured");

    auto conn = db::open_registry_db(home.root() / "registry.db");
    ASSERT_TRUE(conn) << conn.error();
    // The connection moves into the handle here, so conn must not be used afterwards.
    db::registry::RegistryHandle registry(std::make_unique<db::Connection>(std::move(*conn)));
    auto none = proxy_context(&registry, with_authorization("Bearer t"));
    EXPECT_EQ(none.error().status(), 403);
    EXPECT_EQ(none.error().message(), "no active organization");

    {
        // The block ends the guard before proxy_context gets the same registry; a lock held longer
        // could block a call that needs it.
        auto guard = registry.lock();
        ASSERT_TRUE(db::registry::write_org_context(***guard, "org-1", "admin"));
    }
    auto context = proxy_context(&registry, with_authorization("Bearer t"));
    ASSERT_TRUE(context) << context.error().message();
    EXPECT_EQ(context->org_id, "org-1");
    EXPECT_EQ(context->bearer, "Bearer t");
    EXPECT_EQ(context->gateway_url, "https://gateway.example.com");
    // The context keeps the whole header value, "Bearer t", and the fallback drops the scheme to
    // leave "t".
    EXPECT_EQ(proxy_fallback_bearer(*context), "t");

    // Only the scheme differs from the accepted URL, so plain http is answered as if no gateway
    // were set.
    home.env().set("KESTRUNE_GATEWAY_URL", "http://gateway.example.com");
    EXPECT_EQ(proxy_context(&registry, with_authorization("Bearer t")).error().message(), "gateway URL not configured");
}

}  // namespace proxy_auth_test
}  // namespace kestrune::api::handlers

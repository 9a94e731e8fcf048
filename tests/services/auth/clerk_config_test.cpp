// Where sign-in goes: the environment's frontend API unless it is empty, and placeholders count as
// not configured.
#include "services/auth/clerk_config.hpp"

#include <gtest/gtest.h>

#include "support/isolated_home.hpp"

namespace kestrune::services::auth {
namespace {

TEST(ClerkConfigTest, FrontendApiFromTheEnvironmentUnlessAPlaceholder) {
    struct Case {
        const char* name;
        std::optional<std::string> env;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"set", "https://clerk.acme.dev", "https://clerk.acme.dev"},
        {"kept unchanged", "https://Clerk.Acme.dev/", "https://Clerk.Acme.dev/"},
        {"loopback http for a stand-in", "http://127.0.0.1:8123", "http://127.0.0.1:8123"},
        // Tokens and codes are posted below the address: plain http elsewhere is not configured.
        {"plain http to another host", "http://clerk.acme.dev", std::nullopt},
        {"another scheme", "ftp://clerk.acme.dev", std::nullopt},
        {"blanks are no address", "   ", std::nullopt},
        {"placeholder word", "https://placeholder.acme.dev", std::nullopt},
        {"placeholder word in capitals", "https://clerk.acme.dev/PLACEHOLDER", std::nullopt},
        {"placeholder word in mixed case", "https://PlaceHolder", std::nullopt},
        {"example development host", "https://example.clerk.accounts.dev", std::nullopt},
        // The example host is matched with its exact case only.
        {"example host in capitals", "https://EXAMPLE.clerk.accounts.dev", "https://EXAMPLE.clerk.accounts.dev"},
        // This build has no built-in address, so an unusable variable leaves sign-in unconfigured.
        {"unset", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"not UTF-8", "https://clerk\xff.dev", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestrune::testing::ScopedEnv env;
        env.set(std::string(kClerkFrontendApiVariable), c.env);
        EXPECT_EQ(clerk_frontend_api(), c.want);
    }
}

TEST(ClerkConfigTest, ClientIdFromTheEnvironment) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"AbCdEf0123456789", "AbCdEf0123456789"}, {"", std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& [env_value, want] : cases) {
        kestrune::testing::ScopedEnv env;
        env.set(std::string(kClerkClientIdVariable), env_value);
        EXPECT_EQ(clerk_oauth_client_id(), want);
    }
}

}  // namespace
}  // namespace kestrune::services::auth

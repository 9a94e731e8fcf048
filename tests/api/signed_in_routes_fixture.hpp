// A router whose state holds a registry and an auth database in an isolated home, the gateway a
// loopback stub and the sign-in provider a fake one, for the tests of routes that call the gateway
// as the signed-in user. `signals_` counts the session-expired signals the routes raise.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "platform/keystore.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/session_expired.hpp"
#include "services/auth/session_token.hpp"
#include "services/auth/token_store.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/isolated_home.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::api::testing {

class SignedInRoutesTest : public ::testing::Test {
protected:
    SignedInRoutesTest() : issuer_(provider_.base_url()) {
        state_ = test_state();
        home_.env().set("KESTRUNE_GATEWAY_URL", stub_.url());
        home_.env().set("KESTRUNE_CLERK_FRONTEND_API", issuer_);
        home_.env().set("KESTRUNE_CLERK_OAUTH_CLIENT_ID", "client1");
        auto registry = db::open_registry_db(home_.root() / "registry.db");
        EXPECT_TRUE(registry) << registry.error();
        state_->registry = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*registry)));
        auto auth = db::Connection::open(home_.root() / "auth.db");
        EXPECT_TRUE(auth) << auth.error();
        EXPECT_TRUE(db::open_auth_db(*auth, issuer_));
        state_->auth_db = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*auth)));
        router_ = build_router(state_);
        services::auth::install_session_expired_handler([this] { ++signals_; });
    }
    ~SignedInRoutesTest() override { services::auth::install_session_expired_handler({}); }

    // A session token without an expiry and the refresh token that renews it.
    void sign_in(std::string_view token) {
        auto keystore = platform::Keystore::open_default();
        auto stored = services::auth::store_session_token(state_->auth_db, *keystore, token,
                                                          services::auth::SESSION_EPOCH.load(), issuer_);
        ASSERT_TRUE(stored) << stored.error();
        auto key = services::auth::keychain_key_get_or_create(*keystore, services::auth::kKeyService,
                                                              services::auth::kTokenKeyEntry);
        ASSERT_TRUE(key) << key.error();
        auto guard = state_->auth_db->lock();
        ASSERT_TRUE(services::auth::store_token(***guard, services::auth::kRefreshToken, "refresh-1", std::nullopt, *key,
                                                issuer_));
    }

    kestrune::testing::IsolatedHome home_;
    kestrune::testing::FakeOAuthProvider provider_;
    const std::string issuer_;
    kestrune::testing::StubGateway stub_;
    std::shared_ptr<app::AppState> state_;
    Router router_;
    int signals_ = 0;
};

}  // namespace kestrune::api::testing

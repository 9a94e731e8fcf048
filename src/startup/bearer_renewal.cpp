/*
 * Renews the session token in two situations: after the gateway refused a bearer, and ahead of a
 * background call when the token is due. The first translates the sign-in's errors into gateway
 * errors; the second returns nothing and only signals a session that has ended.
 */
#include "startup/bearer_renewal.hpp"

#include "platform/keystore.hpp"
#include "services/auth/clerk_config.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/refresh_policy.hpp"
#include "services/auth/session_expired.hpp"

namespace kestrune::startup {

namespace gateway = services::gateway;
namespace auth = services::auth;

gateway::GatewayResult<std::optional<std::string>> renew_refused_bearer(const gateway::BearerStore& store,
                                                                         std::string_view refused) {
    // A missing database, issuer or client id gives an empty value, not an error: there is no
    // sign-in to renew. This test precedes the keystore's, so a store lacking both database and
    // keystore yields empty.
    if (!store.auth_db || !store.sign_in_issuer) return std::optional<std::string>{};
    if (!store.keystore) return std::unexpected(gateway::GatewayError::service_unavailable("keychain error: " + store.keystore_error));
    auto client_id = auth::clerk_oauth_client_id();
    if (!client_id) return std::optional<std::string>{};
    auto key = auth::keychain_key_get_or_create(*store.keystore, auth::kKeyService, auth::kTokenKeyEntry);
    if (!key) return std::unexpected(gateway::GatewayError::service_unavailable("keychain error: " + key.error().to_string()));

    auto renewed = auth::force_refresh_after_rejection(
        {store.auth_db, *store.sign_in_issuer, *client_id, store.sign_in_issuer, std::move(*key)}, refused);
    if (renewed) return std::optional<std::string>{std::move(*renewed)};
    const AppError& error = renewed.error();
    // Kind and text must both match; an Auth error with any other text falls through to
    // service_unavailable.
    if (error.kind() == AppError::Kind::Auth && error.payload_text() == auth::kSessionExpiredText) {
        return std::unexpected(gateway::GatewayError::unauthorized(std::string(gateway::kSessionExpired)));
    }
    if (error.kind() == AppError::Kind::Auth && error.payload_text() == auth::kNoSessionTokenStored) {
        return std::unexpected(gateway::GatewayError::unauthorized(std::string(gateway::kNoSessionToken)));
    }
    return std::unexpected(gateway::GatewayError::service_unavailable(error.to_string()));
}

// A keystore that cannot be opened ends this silently, with no signal.
void renew_due_session_token(const std::shared_ptr<auth::AuthDb>& auth_db) {
    auto keystore = platform::Keystore::open_default();
    if (!keystore) return;
    // Called for its effect on the store; the returned token is dropped.
    auto ready = auth::access_token_for_gateway(auth_db, *keystore);
    if (!ready && ready.error().kind() == AppError::Kind::Auth && ready.error().payload_text() == auth::kSessionExpiredText) {
        auth::signal_session_expired();
    }
}

}  // namespace kestrune::startup

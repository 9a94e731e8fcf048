/*
 * Fetches the gateway's access token ahead of the call only to learn whether that works: the token
 * is dropped, and nullopt means go ahead. Failures are sorted by error kind and exact text into
 * 401 or 503.
 */
#include "api/token_preflight.hpp"

#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "services/auth/refresh_policy.hpp"
#include "services/auth/session_expired.hpp"

namespace kestrune::api {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::api::gateway_bearer";
}  // namespace

std::optional<services::gateway::GatewayError> gateway_token_preflight(const std::shared_ptr<services::auth::AuthDb>& auth_db,
                                                                      bool has_own_bearer) {
    namespace auth = services::auth;
    using services::gateway::GatewayError;
    auto keystore = platform::Keystore::open_default();
    // Decided before has_own_bearer is looked at, so a caller with its own bearer also gets this
    // 503.
    if (!keystore) return GatewayError::service_unavailable("keychain error: " + keystore.error().to_string());
    auto ready = auth::access_token_for_gateway(auth_db, *keystore);
    if (ready) return std::nullopt;
    const AppError& error = ready.error();
    const bool auth_text = error.kind() == AppError::Kind::Auth;
    if (auth_text && error.payload_text() == auth::kSessionExpiredText) {
        // Reached with or without a bearer of the caller's own: has_own_bearer excuses a missing
        // session, not an expired one.
        auth::signal_session_expired();
        return GatewayError::unauthorized(std::string(auth::kSessionExpiredText));
    }
    if (auth_text && error.payload_text() == auth::kNoSessionTokenStored) {
        if (has_own_bearer) return std::nullopt;
        return GatewayError::unauthorized(std::string(auth::kNoSessionTokenStored));
    }
    logging::info(kTarget, "token refresh unavailable; keeping the session (503)", {{"error", error.to_string()}});
    return GatewayError::service_unavailable(error.to_string());
}

}  // namespace kestrune::api

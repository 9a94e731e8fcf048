/*
 * Signs the developer out on this machine first and deals with the sign-in provider last. A failed
 * wipe is held back while the remaining local steps run, and only then becomes the answer. The
 * refresh token returned by the wipe is what the later revocation needs.
 */
#include "api/handlers/account_logout.hpp"

#include "api/handler_frame.hpp"
#include "app/app_state.hpp"
#include "db/registry/registry_identity.hpp"
#include "ipc/sync_engine_start.hpp"
#include "platform/keystore.hpp"
#include "services/auth/clerk_config.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/oauth_requests.hpp"
#include "services/auth/sign_out.hpp"

namespace kestrune::api::handlers {

namespace {

namespace auth = services::auth;

constexpr Operation kLogout{"kestrune_lib::api::handlers::account::account_logout", "logout", "account_logout::logout"};
constexpr std::string_view kLogoutTarget = "kestrune_lib::api::handlers::account::account_logout";
constexpr std::string_view kRevokeFailed = "best-effort Clerk refresh-token revocation failed (ignored)";
constexpr int kNoContent = 204;

// Gives none when the keystore cannot be opened or yields no key. The caller passes that on to
// `sign_out` instead of stopping, so a keystore failure alone does not end the sign-out here.
std::optional<std::string> token_key() {
    auto keystore = platform::Keystore::open_default();
    if (!keystore) return std::nullopt;
    auto key = auth::keychain_key_get_or_create(*keystore, auth::kKeyService, auth::kTokenKeyEntry);
    if (!key) return std::nullopt;
    return std::move(*key);
}

ApiResult<Response> logout(Request& request) {
    app::AppState& state = *request.state;
    const auto frontend_api = auth::clerk_frontend_api();
    // Set instead of returning early, so the engines and cached identities below are dealt with on
    // every path.
    std::optional<ApiError> wipe_failure;
    std::optional<std::string> refresh_token;
    if (!state.auth_db) {
        wipe_failure = ApiError::internal("auth database not configured");
    } else if (auto wiped = auth::sign_out(state.auth_db, token_key(), frontend_api); wiped) {
        refresh_token = std::move(*wiped);
    } else {
        wipe_failure = ApiError::internal(wiped.error().to_string());
    }
    ipc::stop_sync_engines(state);
    db::registry::clear_registry_identity(state.registry.get());
    db::registry::set_cached_identity(std::nullopt);
    if (wipe_failure) return api_fail(std::move(*wipe_failure));

    const auto client_id = auth::clerk_oauth_client_id();
    // Needs all three values; if one is absent the revocation is skipped and the answer is still
    // 204.
    if (refresh_token && frontend_api && client_id) {
        auth::revoke_in_background(*frontend_api, *client_id, std::move(*refresh_token), kLogoutTarget, kRevokeFailed);
    }
    return Response::empty(kNoContent);
}

}  // namespace

Endpoint logout_endpoint() { return handle_response(kLogout, logout); }

}  // namespace kestrune::api::handlers

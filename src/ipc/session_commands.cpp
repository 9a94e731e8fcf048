// The session desktop commands: sign in through the browser, read, store and renew the session
// token, and sign out on this device.
#include "ipc/command_groups.hpp"

#include <vector>

#include "app/app_state.hpp"
#include "db/registry/registry_identity.hpp"
#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "services/auth/clerk_config.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/refresh_policy.hpp"
#include "services/auth/session_token.hpp"
#include "services/auth/sign_in_flow.hpp"
#include "services/auth/sign_out.hpp"
#include "ipc/sync_engine_start.hpp"

namespace kestrune::ipc {

namespace {

namespace auth = services::auth;

constexpr std::string_view kRevokeFailed = "best-effort Clerk refresh-token revocation failed (ignored)";

// The stored refresh token goes to the provider too, so a copy of it elsewhere cannot be used to
// come back; best effort, in the background, never holding up the sign-out.
void revoke_at_provider(const std::optional<std::string>& refresh_token, const std::optional<std::string>& frontend_api) {
    if (!refresh_token || !frontend_api) return;
    auto client_id = auth::clerk_oauth_client_id();
    if (!client_id) return;
    auth::revoke_in_background(*frontend_api, *client_id, *refresh_token, auth::kSignOutTarget, kRevokeFailed);
}

// The desktop sign-out: the wipe, then the sync engines and the cached identity, whatever the wipe
// gave; its error comes last.
Result<void> ipc_sign_out(app::AppState& state) {
    Result<void> wiped;
    if (!state.auth_db) {
        wiped = fail(AppError::other("Auth DB not available"));
    } else {
        const auto frontend_api = auth::clerk_frontend_api();
        std::optional<std::string> key;
        if (auto keystore = platform::Keystore::open_default()) {
            if (auto found = auth::keychain_key_get_or_create(*keystore, auth::kKeyService, auth::kTokenKeyEntry)) {
                key = std::move(*found);
            }
        }
        auto refresh_token = auth::sign_out(state.auth_db, key, frontend_api);
        if (refresh_token) revoke_at_provider(*refresh_token, frontend_api);
        else wiped = fail(std::move(refresh_token.error()));
    }
    stop_sync_engines(state);
    db::registry::clear_registry_identity(state.registry.get());
    db::registry::set_cached_identity(std::nullopt);
    return wiped;
}

}  // namespace

Outcome clerk_oauth_login(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    logging::Span span("clerk_oauth_login");
    // First of all: a sign-out from here on must turn this sign-in's store into a discard.
    const std::uint64_t captured = auth::SESSION_EPOCH.load();
    auto keystore = platform::Keystore::open_default();
    if (!keystore) return fail(std::move(keystore.error()));
    auth::SignInServices services;
    services.auth_db = (*state)->auth_db;
    services.keystore = &*keystore;
    services.open_browser = [&host = call.host()](const std::string& url) { return host.open_url(url); };
    services.emit = page_events(*state);
    if (auto signed_in = auth::sign_in_with_browser(services, captured); !signed_in) return fail(std::move(signed_in.error()));
    // A sign-out stopped the shared projects' engines; the new session is theirs too.
    resume_sync_engines(**state);
    return std::string("null");
}

Outcome cancel_sign_in(CommandCall&) {
    logging::Span span("cancel_sign_in");
    auth::cancel_sign_ins();
    return std::string("null");
}

Outcome refresh_session_token(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    auto& auth_db = (*state)->auth_db;
    if (!auth_db) return fail(AppError::other("Auth DB not available"));
    auto frontend_api = auth::clerk_frontend_api();
    if (!frontend_api) return fail(AppError::other("Clerk frontend API is not configured"));
    auto has_session = auth::has_session_token(auth_db);
    if (!has_session) return fail(std::move(has_session.error()));
    if (!*has_session) return fail(AppError::auth(std::string(auth::kNoSessionTokenStored)));
    auto client_id = auth::clerk_oauth_client_id();
    if (!client_id) return fail(AppError::auth("OAuth client ID is not configured"));
    auto keystore = platform::Keystore::open_default();
    if (!keystore) return fail(std::move(keystore.error()));
    auto key = auth::keychain_key_get_or_create(*keystore, auth::kKeyService, auth::kTokenKeyEntry);
    if (!key) return fail(std::move(key.error()));
    auto token = auth::ensure_fresh_access_token({auth_db, *frontend_api, *client_id, frontend_api, std::move(*key)});
    if (!token) return fail(std::move(token.error()));
    return json_string(*token);
}

Outcome clear_session_token(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    logging::Span span("clear_session_token");
    if (auto signed_out = ipc_sign_out(**state); !signed_out) return fail(std::move(signed_out.error()));
    return std::string("null");
}

Outcome get_session_token(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    logging::Span span("get_session_token");
    auto keystore = platform::Keystore::open_default();
    if (!keystore) return fail(std::move(keystore.error()));
    auto token = auth::read_session_token((*state)->auth_db, *keystore, auth::clerk_frontend_api());
    if (!token) return fail(std::move(token.error()));
    return *token ? json_string(**token) : std::string("null");
}

Outcome store_session_token(CommandCall& call) {
    // Captured before anything else, so a sign-out during the argument checks or the key fetch is seen.
    const std::uint64_t captured = auth::SESSION_EPOCH.load();
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    auto token = call.text("token");
    if (!token) return fail(std::move(token.error()));
    logging::Span span("store_session_token");
    auto keystore = platform::Keystore::open_default();
    if (!keystore) return fail(std::move(keystore.error()));
    auto outcome = auth::store_session_token((*state)->auth_db, *keystore, *token, captured, auth::clerk_frontend_api());
    if (!outcome) return fail(std::move(outcome.error()));
    if (*outcome == auth::TokenStoreOutcome::Stored) resume_sync_engines(**state);
    return json_string(auth::token_store_outcome_text(*outcome));
}

}  // namespace kestrune::ipc

// Sign-in and the stored session token. The page's own session token is read and written here
// through the sign-in store; sign-in, refresh and sign-out belong to the sign-in subsystem, not
// built yet, and their arguments are checked as they will be.
#include "ipc/command_groups.hpp"

#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "services/auth/clerk_config.hpp"
#include "services/auth/session_token.hpp"

namespace kestrune::ipc {

namespace {

Outcome state_only(CommandCall& call) {
    if (auto state = call.app_state(); !state) return fail(std::move(state.error()));
    return not_implemented(call);
}

}  // namespace

Outcome clerk_oauth_login(CommandCall& call) { return state_only(call); }
Outcome refresh_session_token(CommandCall& call) { return state_only(call); }
Outcome clear_session_token(CommandCall& call) { return state_only(call); }

Outcome get_session_token(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    logging::Span span("get_session_token");
    auto keystore = platform::Keystore::open_default();
    if (!keystore) return fail(std::move(keystore.error()));
    auto token = services::auth::read_session_token((*state)->auth_db, *keystore, services::auth::clerk_frontend_api());
    if (!token) return fail(std::move(token.error()));
    return *token ? json_string(**token) : std::string("null");
}

Outcome store_session_token(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    auto token = call.text("token");
    if (!token) return fail(std::move(token.error()));
    logging::Span span("store_session_token");
    // Captured before anything else, so a sign-out during the key fetch is seen.
    const std::uint64_t captured = services::auth::SESSION_EPOCH.load();
    auto keystore = platform::Keystore::open_default();
    if (!keystore) return fail(std::move(keystore.error()));
    auto outcome = services::auth::store_session_token((*state)->auth_db, *keystore, *token, captured,
                                                       services::auth::clerk_frontend_api());
    if (!outcome) return fail(std::move(outcome.error()));
    return json_string(services::auth::token_store_outcome_text(*outcome));
}

}  // namespace kestrune::ipc

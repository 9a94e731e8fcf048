// Sign-in and the stored session token. The bodies belong to the sign-in subsystem, not built
// yet; the arguments are checked as they will be.
#include "ipc/command_groups.hpp"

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
Outcome get_session_token(CommandCall& call) { return state_only(call); }

Outcome store_session_token(CommandCall& call) {
    if (auto state = call.app_state(); !state) return fail(std::move(state.error()));
    if (auto token = call.text("token"); !token) return fail(std::move(token.error()));
    return not_implemented(call);
}

}  // namespace kestrune::ipc

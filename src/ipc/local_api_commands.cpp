// What the page needs to reach the local API (its address and secrets) and the MCP server's
// supervision. The address and secrets are copies of `AppState` fields; the supervision belongs
// to the sidecar subsystem, not built yet.
#include "ipc/command_groups.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::ipc {

Outcome get_api_base(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto address = (*state)->api_address.lock();
    if (!address) return std::unexpected(fmt::format("api_address lock poisoned: {}", core::kPoisonedLockText));
    if (!**address) return std::unexpected(std::string("API server has not bound yet"));
    return json_string("http://" + (**address)->to_string());
}

Outcome stop_sidecar(CommandCall& call) {
    if (auto manager = call.require(StateKey::SidecarManager); !manager) return std::unexpected(manager.error());
    return not_implemented(call);
}

Outcome get_health_status(CommandCall& call) {
    if (auto state = call.app_state(); !state) return std::unexpected(state.error());
    if (auto manager = call.require(StateKey::SidecarManager); !manager) return std::unexpected(manager.error());
    return not_implemented(call);
}

Outcome get_local_api_token(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return json_string((*state)->local_api_token);
}

Outcome get_ui_capability(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return json_string((*state)->ui_capability);
}

}  // namespace kestrune::ipc

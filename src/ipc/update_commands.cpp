// The update commands. Their bodies belong to the updater, which is not built yet; the arguments
// are still checked so that the page meets the refusals it will meet later.
#include "ipc/command_groups.hpp"

namespace kestrune::ipc {

Outcome install_update(CommandCall& call) {
    if (auto pending = call.require(StateKey::Pending); !pending) return std::unexpected(pending.error());
    if (auto channel = call.channel("onEvent"); !channel) return std::unexpected(channel.error());
    return not_implemented(call);
}

Outcome check_for_update(CommandCall& call) {
    if (auto pending = call.require(StateKey::Pending); !pending) return std::unexpected(pending.error());
    return not_implemented(call);
}

Outcome get_pending_update(CommandCall& call) {
    if (auto pending = call.require(StateKey::Pending); !pending) return std::unexpected(pending.error());
    return not_implemented(call);
}

}  // namespace kestrune::ipc

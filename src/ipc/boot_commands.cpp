// `wait_for_boot`: the page renders nothing until this answers.
#include "ipc/command_groups.hpp"

namespace kestrune::ipc {

Outcome wait_for_boot(CommandCall& call) {
    if (auto gate = call.require(StateKey::Gate); !gate) return fail(std::move(gate.error()));
    return call.host().wait_for_boot();
}

}  // namespace kestrune::ipc

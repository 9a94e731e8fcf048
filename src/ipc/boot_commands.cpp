// `wait_for_boot`: the page renders nothing until this answers; `get_start_progress` says what
// the start is doing meanwhile.
#include "ipc/command_groups.hpp"
#include "ipc/start_progress.hpp"

namespace kestrune::ipc {

Outcome wait_for_boot(CommandCall& call) {
    if (auto gate = call.require(StateKey::Gate); !gate) return fail(std::move(gate.error()));
    return call.host().wait_for_boot();
}

Outcome get_start_progress(CommandCall&) { return ipc::start_progress_json(); }

}  // namespace kestrune::ipc

// The boot pipeline's steps, as one table of named entries run in order on the boot thread.
//
// A step with a gate index asks the boot gate first (`boot_step_allowed`), so a quit stops boot
// at the same places whatever the steps do. The steps log under target
// "kestrune_lib::startup::boot_services". The MCP server step asks the gate itself, inside the
// boot section.
//
// After the MCP server step: WARN "Clerk frontend API not configured; OAuth login will be
// unavailable" when sign-in has no provider address, then the session-expired handler is
// installed (also when a quit is already under way; the handler itself stays silent then),
// then gates 6 and 7 with their services.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "startup/agent_resync.hpp"
#include "startup/boot_gate.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::shell {
class Shell;
}

namespace kestrune::startup {

struct LocalApi;

// What every step may use.
struct BootContext {
    std::shared_ptr<shell::Shell> shell;
    BootGate& gate;
    std::shared_ptr<app::AppState> state;
    std::uint16_t mcp_port = 0;
    bool mcp_port_changed = false;
    AgentConfigResync agent_resync = agent_config_resync();
    std::shared_ptr<LocalApi> api = {};  // listening already; step "local_api" hands it the router
};

struct BootStep {
    std::string_view name;
    std::optional<std::uint8_t> gate_step;  // the numbered quit check before the step, if any
    BootResult<void> (*run)(BootContext& context);
};

// Every step after the state is assembled, in order; step "local_api" hands the listening local
// API its router, writes the manifest and starts the manifest guard.
const std::vector<BootStep>& boot_steps();

// Runs the steps in order; the first refusal or failure ends boot.
BootResult<void> run_boot_steps(BootContext& context);

}  // namespace kestrune::startup

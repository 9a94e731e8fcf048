// The services boot starts around its numbered steps.
//
// Each function is one named step of the pipeline. Services that belong to subsystems not in this
// build log at DEBUG (target "kestrune_lib::startup::boot_services") that they are not built and
// return; the gated steps still ask the gate first, so a quit stops boot at the same places.
#pragma once

#include <cstdint>
#include <memory>

#include "startup/boot_gate.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::shell {
class Shell;
}

namespace kestrune::startup {

// Step 0: the change consumer (registered for exit as "change_consumer").
void start_change_consumer(shell::Shell& shell, const std::shared_ptr<app::AppState>& state);
// Step 1: the topology sink.
void start_topology_sink(shell::Shell& shell, const std::shared_ptr<app::AppState>& state);
// After step 2: the sync-engine emitter and the entities-changed worker.
void install_boot_emitters(shell::Shell& shell, const std::shared_ptr<app::AppState>& state);
// Step 3: the sync start-up sweep, on the boot thread.
void run_sync_startup_sweep(shell::Shell& shell, const std::shared_ptr<app::AppState>& state);
// Step 4: the repository rescan scheduler (registered for exit as "repo_rescan").
void start_repo_rescan_scheduler(shell::Shell& shell, const std::shared_ptr<app::AppState>& state);
// After the hand-over: the agents' MCP configurations. Never fails.
void resync_agents_at_boot(const std::shared_ptr<app::AppState>& state, std::uint16_t mcp_port, bool port_changed);
// Step 5, inside the boot section: the MCP server process.
BootResult<void> start_sidecar_at_boot(shell::Shell& shell, BootGate& gate, std::uint16_t mcp_port);
// Steps 6 and 7: session-expired signal, updater scheduler, judgement sweep, spec back-fill.
BootResult<void> start_boot_services(shell::Shell& shell, BootGate& gate,
                                     const std::shared_ptr<app::AppState>& state);

}  // namespace kestrune::startup

// Re-synchronising the AI agents' MCP configurations at boot, after `AppState` is handed to the
// window shell: every installed integration is pointed at the MCP port chosen for this start.
//
// The work itself belongs to the agents service (services/agents), which boot reaches through
// `AgentConfigResync`. A rewrite of entries that did not drift is expected (not reported as drift)
// when the port changed or the migration marker is stale (startup/migration_marker.hpp). After a
// run boot logs INFO "re-synced agent configs at boot (port change and/or stdio→http migration)"
// (every boot, even when nothing changed), one WARN "resync_all warning" per warning, rebuilds the
// session digests and rewrites the marker with the running version. The seam's `resync_all` is
// always set (boot's own seam, or a test's). Never fails; runs on the boot thread. Logs use
// target "kestrune_lib::startup::boot_services".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::app {
struct AppState;
}

namespace kestrune::startup {

struct AgentResyncReport {
    std::vector<std::string> warnings;
    std::uint64_t resynced = 0;
    std::uint64_t drift_repaired = 0;
};

// What the agent-integration layer lends boot.
struct AgentConfigResync {
    // (state, MCP port, force) → what was done; never fails as a whole.
    std::function<AgentResyncReport(app::AppState&, std::uint16_t, bool)> resync_all;
    // Rebuilds every reachable project's session digest, logging its own failures.
    std::function<void(app::AppState&)> rebuild_all_session_digests;
};

// The seam boot uses: the agents service of the state it is given.
AgentConfigResync agent_config_resync();

void resync_agents_at_boot(app::AppState& state, std::uint16_t mcp_port, bool port_changed,
                           const AgentConfigResync& resync);

// `resync_agents_at_boot` with the marker given: none as without a profile folder.
void resync_agents(app::AppState& state, std::uint16_t mcp_port, bool port_changed,
                   const std::optional<std::filesystem::path>& marker, const AgentConfigResync& resync);

}  // namespace kestrune::startup

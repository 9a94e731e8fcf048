/*
 * Brings the agents' MCP configurations in line with this boot's port, then records the running
 * version in the migration marker. The work goes through a struct of two functions, filled here
 * with calls to the state's own services, so resync_agents depends on their results alone. The
 * marker is read before the re-sync and written after the digests are rebuilt.
 */
#include "startup/agent_resync.hpp"

#include "app/app_state.hpp"
#include "app/builtin_config.hpp"
#include "logging/log.hpp"
#include "startup/migration_marker.hpp"
#include "services/agents/agents_service.hpp"
#include "services/hook_install/hook_install_service.hpp"
#include "startup/boot_log_target.hpp"

namespace kestrune::startup {

AgentConfigResync agent_config_resync() {
    AgentConfigResync seam;
    // Captures nothing and takes the state at each call, so the seam can be built before any state
    // exists.
    seam.resync_all = [](app::AppState& state, std::uint16_t port, bool change_expected) {
        AgentResyncReport report;
        // Without an agents service the report stays empty (no warnings, both counts 0), and the
        // hook commands are not re-checked either.
        if (!state.agents) return report;
        auto done = state.agents->resync_all(port, change_expected);
        report.warnings = std::move(done.warnings);
        report.resynced = done.resynced;
        report.drift_repaired = done.drift_repaired;
        // The project's own hook commands are checked against this device's approvals again.
        if (state.hook_install) state.hook_install->resync_all();
        return report;
    };
    seam.rebuild_all_session_digests = [](app::AppState& state) {
        if (state.agents) state.agents->rebuild_all_session_digests();
    };
    return seam;
}

void resync_agents(app::AppState& state, std::uint16_t mcp_port, bool port_changed,
                   const std::optional<std::filesystem::path>& marker, const AgentConfigResync& resync) {
    // Without a marker path this is false, so only a changed port can then make rewrites expected.
    const bool migration = marker && marker_is_stale(*marker, app::kAppVersion);
    // Either reason is enough: an unchanged port with a stale marker still passes true, while an
    // unchanged port with a current marker passes false.
    const AgentResyncReport report = resync.resync_all(state, mcp_port, migration || port_changed);
    logging::info(kBootServicesTarget, "re-synced agent configs at boot (port change and/or stdio→http migration)",
                  {{"event", "mcp.migration"},
                   {"resynced", report.resynced},
                   {"warnings", static_cast<std::uint64_t>(report.warnings.size())},
                   {"drift_repaired", report.drift_repaired},
                   {"new_port", mcp_port},
                   {"port_changed", port_changed},
                   {"migration", migration}});
    for (const auto& warning : report.warnings) logging::warn(kBootServicesTarget, "resync_all warning", {{"warning", warning}});

    // This function may be left unset; resync_all above is called without such a check.
    if (resync.rebuild_all_session_digests) resync.rebuild_all_session_digests(state);

    // Written last: a boot that ends before this point leaves a stale marker stale, so the next
    // one counts as a migration again. Warnings in the report do not hold the write back.
    if (!marker) return;
    if (auto written = write_migration_marker(*marker, app::kAppVersion); !written) {
        logging::warn(kBootServicesTarget, "failed to write mcp-http migration marker; migration may re-run next boot",
                      {{"error", written.error().to_string()}});
    }
}

void resync_agents_at_boot(app::AppState& state, std::uint16_t mcp_port, bool port_changed,
                           const AgentConfigResync& resync) {
    resync_agents(state, mcp_port, port_changed, migration_marker_path(), resync);
}

}  // namespace kestrune::startup

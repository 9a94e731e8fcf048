#include "startup/boot_services.hpp"

#include <mutex>

#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "shell/shell.hpp"

namespace kestrune::startup {

namespace {
constexpr const char* kTarget = "kestrune_lib::startup::boot_services";

void not_built(const char* service) {
    logging::debug(kTarget, "service not built in this version; skipped", {{"service", service}});
}
}  // namespace

void start_change_consumer(shell::Shell&, const std::shared_ptr<app::AppState>&) { not_built("change_consumer"); }

void start_topology_sink(shell::Shell&, const std::shared_ptr<app::AppState>&) { not_built("topology_sink"); }

void install_boot_emitters(shell::Shell&, const std::shared_ptr<app::AppState>&) {
    not_built("sync_event_emitter");
    not_built("entities_changed_worker");
}

void run_sync_startup_sweep(shell::Shell&, const std::shared_ptr<app::AppState>&) { not_built("sync_startup_sweep"); }

void start_repo_rescan_scheduler(shell::Shell&, const std::shared_ptr<app::AppState>&) {
    not_built("repo_rescan_scheduler");
}

void resync_agents_at_boot(const std::shared_ptr<app::AppState>&, std::uint16_t, bool) { not_built("agent_config_resync"); }

BootResult<void> start_sidecar_at_boot(shell::Shell&, BootGate& gate, std::uint16_t) {
    // The gate question and the whole MCP server start happen inside the boot section, so that
    // exit either waits for a started process or finds that none was started.
    std::lock_guard section(gate.boot_section);
    if (auto ok = boot_step_allowed(gate, 5); !ok) return ok;
    not_built("mcp_sidecar");
    return {};
}

BootResult<void> start_boot_services(shell::Shell&, BootGate& gate, const std::shared_ptr<app::AppState>&) {
    not_built("session_expired_signal");
    if (auto ok = boot_step_allowed(gate, 6); !ok) return ok;
    not_built("updater_scheduler");
    not_built("judgement_packet_sweep");
    if (auto ok = boot_step_allowed(gate, 7); !ok) return ok;
    not_built("spec_backfill");
    return {};
}

}  // namespace kestrune::startup

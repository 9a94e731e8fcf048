/*
 * Brings the MCP server child from configuration to a supervised process, and replaces it on
 * request. A start claims the current generation in the manager's live-monitor slot, launches the
 * child, stores it and hands its events to the supervision tasks. Status updates, adoption and
 * supervision all receive that generation number. A restart stops the child first, then goes
 * through the same start.
 */
#include "sidecar/supervisor.hpp"

#include "logging/log.hpp"
#include "sidecar/host.hpp"
#include "sidecar/log_bridge.hpp"
#include "sidecar/stop.hpp"
#include "sidecar/supervision.hpp"

namespace kestrune::sidecar {

Result<void> start_sidecar(SidecarManager& manager, std::shared_ptr<const SidecarHost> host) {
    // A host the manager already holds wins over the argument.
    if (manager.host) host = manager.host;
    SidecarConfig config = snapshot_config(*manager.config);
    if (config.binary_name.empty()) return fail(AppError::other("sidecar binary_name must not be empty"));
    if (sidecar_status(*manager.status).state == SidecarState::Running) return {};

    manager.host = std::move(host);
    if (config.health_port != 0 && config.health_port == config.mcp_http_port) {
        // The child could listen on only one of the two: it would fail at every start.
        config.health_port = fresh_health_port(*manager.host, config.health_port, config.mcp_http_port);
        // Both copies change: the local one feeds the launch and the supervision tasks below, the
        // shared one is what later readers of the configuration see.
        manager.config->lock_ignoring_poison()->health_port = config.health_port;
        logging::warn(kSidecarLogTarget, "sidecar health port was its MCP port; took another",
                      {{"port", config.mcp_http_port}, {"health_port", config.health_port}});
    }
    const SidecarHandles handles = handles_of(manager);
    const std::uint64_t g = manager.generation->load();
    {
        // Compared and claimed under one lock, so two starts in one generation cannot both launch:
        // in generation 4 the first writes 4, the second finds 4 and returns success. A lock that
        // cannot be had ends the start the same way.
        auto held = manager.live_monitor->lock();
        if (!held || **held == g) {
            held.reset();
            logging::info(kSidecarLogTarget, "start skipped; a sidecar monitor is already live");
            return {};
        }
        **held = g;
    }
    const std::uint32_t count = count_recent_restarts(*manager.restarts);
    set_status_if_current(handles, g, SidecarStatus::starting(), std::nullopt, count, false);

    logging::info(kSidecarLogTarget, "spawning sidecar");
    auto launched = launch_sidecar_process(*manager.host, config);
    if (!launched) {
        const std::string text = launched.error().to_string();
        set_status_if_current(handles, g, SidecarStatus::failed(text), text, count, false);
        // Gives the claim back; a slot left at 4 would make the next start in generation 4 skip as
        // already live.
        clear_live_monitor_if(*manager.live_monitor, g);
        return fail(std::move(launched.error()));
    }
    // An empty result means this start was superseded during the launch: the caller still gets
    // success, and no tasks are started for the child.
    auto stored = store_child_unless_superseded(handles, g, std::move(launched->child));
    if (!stored) return {};
    logging::info(kSidecarLogTarget, "sidecar process started", {{"pid", stored->pid}});
    start_supervision_tasks(handles, std::move(launched->events), stored->epoch, config, 0, g, count);
    return {};
}

Result<void> restart_sidecar(SidecarManager& manager) {
    if (!manager.host) return fail(AppError::unavailable("the MCP server's supervisor is not set up yet"));
    logging::info(kSidecarLogTarget, "restarting sidecar on request");
    // A failed stop returns here, with the restart history and the health port untouched.
    if (auto stopped = stop_sidecar_and_wait(manager, kRestartStopWait); !stopped) return stopped;
    if (auto history = manager.restarts->lock()) (*history)->times.clear();
    {
        // The block releases the config lock before start_sidecar, which takes it again if it has
        // to renew the port.
        auto config = manager.config->lock_ignoring_poison();
        config->health_port = fresh_health_port(*manager.host, config->health_port, config->mcp_http_port);
    }
    return start_sidecar(manager, manager.host);
}

}  // namespace kestrune::sidecar

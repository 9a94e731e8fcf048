#include "sidecar/supervisor.hpp"

#include "logging/log.hpp"
#include "sidecar/host.hpp"
#include "sidecar/log_bridge.hpp"
#include "sidecar/supervision.hpp"

namespace kestrune::sidecar {

Result<void> start_sidecar(SidecarManager& manager, std::shared_ptr<const SidecarHost> host) {
    if (manager.host) host = manager.host;
    const SidecarConfig config = snapshot_config(*manager.config);
    if (config.binary_name.empty()) return fail(AppError::other("sidecar binary_name must not be empty"));
    if (sidecar_status(*manager.status).state == SidecarState::Running) return {};

    manager.host = std::move(host);
    const SidecarHandles handles = handles_of(manager);
    const std::uint64_t g = manager.generation->load();
    {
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
        clear_live_monitor_if(*manager.live_monitor, g);
        return fail(std::move(launched.error()));
    }
    auto stored = store_child_unless_superseded(handles, g, std::move(launched->child));
    if (!stored) return {};
    logging::info(kSidecarLogTarget, "sidecar process started", {{"pid", stored->pid}});
    start_supervision_tasks(handles, std::move(launched->events), stored->epoch, config, 0, g, count);
    return {};
}

}  // namespace kestrune::sidecar

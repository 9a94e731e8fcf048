#include "startup/sidecar_step.hpp"

#include <mutex>

#include "logging/log.hpp"
#include "manifest/mcp_port.hpp"
#include "startup/not_built.hpp"

namespace kestrune::startup {

std::uint16_t pick_sidecar_health_port() {
    auto port = manifest::bind_loopback_once(0);
    if (port) return *port;
    logging::warn(kBootServicesTarget, "could not pick sidecar health port; health disabled", {{"error", port.error().message}});
    return 0;
}

BootResult<void> start_sidecar_at_boot(BootGate& gate, std::uint16_t mcp_port) {
    std::lock_guard section(gate.boot_section);
    if (auto allowed = boot_step_allowed(gate, kSidecarGateStep); !allowed) return allowed;
    const std::uint16_t health_port = pick_sidecar_health_port();
    logging::debug(kBootServicesTarget, kServiceNotBuilt,
                   {{"service", "mcp_sidecar"}, {"health_port", health_port}, {"mcp_port", mcp_port}});
    return {};
}

}  // namespace kestrune::startup

// Boot step 5: the MCP server process, the only step run inside the boot gate's boot section.
//
// The section is taken before the gate question and held to the end of the step, so the exit
// teardown either finds the step finished (and stops what it started) or finds that a refused
// step started nothing. The supervisor of the MCP server process is not built yet: the step picks
// the health port and logs at DEBUG that the rest is not built.
#pragma once

#include <cstdint>

#include "startup/boot_gate.hpp"

namespace kestrune::startup {

inline constexpr std::uint8_t kSidecarGateStep = 5;

// A free loopback port for the MCP server's health route: bound on 127.0.0.1:0, read and closed
// again so the server can bind it. 0 (health checks off) after WARN "could not pick sidecar
// health port; health disabled" (field `error`) when that fails.
std::uint16_t pick_sidecar_health_port();

BootResult<void> start_sidecar_at_boot(BootGate& gate, std::uint16_t mcp_port);

}  // namespace kestrune::startup

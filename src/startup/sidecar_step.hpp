// Boot step 5: the MCP server process, the only step run inside the boot gate's boot section.
//
// The section is taken before the gate question and held to the end of the step, so the exit
// teardown either finds the step finished (and stops what it started) or finds that a refused
// step started nothing. The step picks the health port (held for the program's life), stages the
// executable into "binaries/", builds the supervisor with its host (the shell's events, the
// application state, the agents' re-synchronisation, the worker set), starts the MCP server
// process and registers the supervisor with the shell whatever the start's outcome, so the
// commands that need it always find it.
// Records use target "kestrune_lib::startup::boot_services".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "manifest/mcp_port.hpp"
#include "startup/boot_gate.hpp"

namespace kestrune::shell {
class Shell;
}
namespace kestrune::sidecar {
struct SidecarHost;
}

namespace kestrune::startup {

inline constexpr std::uint8_t kSidecarGateStep = 5;
inline constexpr std::string_view kSidecarBinaryName = "binaries/kestrune-mcp-server";
// An absolute path of the executable to launch instead (tests stage a stand-in with it).
inline constexpr std::string_view kSidecarBinaryVariable = "KESTRUNE_SIDECAR_BINARY";

// The MCP server's health port, registered with the shell for the program's life. Every start of
// the server is given the same port, so it stays bound between them: a port let go during a
// restart's backoff could be handed to another program, whose answers would then pass for the
// server's health, or keep the server from listening at all.
struct SidecarHealthPort {
    manifest::LoopbackPortHold hold;
};

// A free loopback port for the MCP server's health route, bound on 127.0.0.1:0 and held (never
// listening) so the server can bind it and no one else is given it. Null (health checks off) after
// WARN "could not pick sidecar health port; health disabled" (field `error`) when that fails.
std::shared_ptr<SidecarHealthPort> pick_sidecar_health_port();

// `KESTRUNE_SIDECAR_BINARY` when it holds an absolute path, else "binaries/kestrune-mcp-server".
std::string sidecar_binary_name();

// The supervisor's host on this shell; the shell is held weakly (it owns the supervisor).
std::shared_ptr<const sidecar::SidecarHost> make_sidecar_host(const std::shared_ptr<shell::Shell>& shell);

BootResult<void> start_sidecar_at_boot(const std::shared_ptr<shell::Shell>& shell, BootGate& gate,
                                       std::uint16_t mcp_port);

}  // namespace kestrune::startup

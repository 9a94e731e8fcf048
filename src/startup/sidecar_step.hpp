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
#include <mutex>
#include <optional>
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
// the server is given the port held here, so it stays bound between them: a port let go during a
// restart's backoff could be handed to another program, whose answers would then pass for the
// server's health, or keep the server from listening at all. The supervisor renews it when the
// server could not listen on it (or it was the MCP port); any thread.
class SidecarHealthPort {
public:
    explicit SidecarHealthPort(manifest::LoopbackPortHold hold) : hold_(std::move(hold)) {}
    std::uint16_t port() const;
    // Holds a fresh port, never `avoid` (the MCP port), and lets the old one go; the new port, or
    // 0 (health checks off) after WARN "could not pick sidecar health port; health disabled".
    std::uint16_t renew(std::uint16_t avoid);

private:
    mutable std::mutex mutex_;
    std::optional<manifest::LoopbackPortHold> hold_;
};

// A free loopback port for the MCP server's health route, never `mcp_port`, bound on 127.0.0.1:0
// and held (never listening) so the server can bind it and no one else is given it. Null (health
// checks off) after WARN "could not pick sidecar health port; health disabled" (field `error`) when
// that fails.
std::shared_ptr<SidecarHealthPort> pick_sidecar_health_port(std::uint16_t mcp_port = 0);

// `KESTRUNE_SIDECAR_BINARY` when it holds an absolute path, else "binaries/kestrune-mcp-server".
std::string sidecar_binary_name();

// The supervisor's host on this shell; the shell is held weakly (it owns the supervisor).
// The health port held by `health` is renewed through it (none: health checks stay as they are).
std::shared_ptr<const sidecar::SidecarHost> make_sidecar_host(const std::shared_ptr<shell::Shell>& shell,
                                                              std::shared_ptr<SidecarHealthPort> health = nullptr);

BootResult<void> start_sidecar_at_boot(const std::shared_ptr<shell::Shell>& shell, BootGate& gate,
                                       std::uint16_t mcp_port);

}  // namespace kestrune::startup

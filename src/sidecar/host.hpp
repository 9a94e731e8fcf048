// The supervisor's ties to the rest of the program, and what it does through them: launching the
// MCP server process, probing its health route, and re-picking its port when the port was taken.
//
// `SidecarHost` is built by boot from the window shell (this layer cannot reach the shell
// itself): how to emit a window event, how to find the application state, how to re-synchronise
// the agents' configurations, how to pick a loopback port, and the worker set the supervision
// tasks join so that the exit teardown stops them. The launch and the probe are synchronous and
// take no lock of the manager; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/channel.hpp"
#include "platform/child_process.hpp"
#include "sidecar/sidecar_manager.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::core {
class WorkerSet;
}

namespace kestrune::sidecar {

inline constexpr std::string_view kHostLogTarget = "kestrune_lib::sidecar::host";
// The user-facing text of every failed launch; the page shows it as the Failed status.
inline constexpr std::string_view kHelperFailedText = "Kestrune helper failed to start — try reinstalling the app. ({})";
inline constexpr std::string_view kStatusEvent = "sidecar-status-changed";

// The health loop's waits: the first, doubled after each failed attempt up to the longest, for
// `attempts` attempts; then `after_budget` between probes for as long as the child lives.
struct HealthSchedule {
    std::chrono::milliseconds first_delay{250};
    std::chrono::milliseconds longest_delay{5'000};
    std::uint32_t attempts = 10;
    std::chrono::milliseconds after_budget{5'000};
};

// What a re-synchronisation of the agents' configurations did.
struct ResyncOutcome {
    std::uint64_t resynced = 0;
    std::vector<std::string> warnings;
};

struct SidecarHost {
    // Sends a window event (name, JSON payload) to every window; a failed send is dropped.
    std::function<void(std::string_view event, std::string payload_json)> emit;
    // The application state once boot has handed it to the shell, else null.
    std::function<std::shared_ptr<app::AppState>()> app_state;
    // Points every installed agent at the new port; the rewrite is expected, not drift.
    std::function<ResyncOutcome(app::AppState& state, std::uint16_t port)> resync_all;
    // A free loopback port for the MCP server, never `avoid` (the health port; 0 when there is none).
    std::function<std::uint16_t(std::uint16_t avoid)> pick_port;
    // Holds a fresh health port, never `avoid` (the MCP port), in place of the one held so far;
    // the new port, or 0 (health checks off). Unset: the health port cannot be renewed.
    std::function<std::uint16_t(std::uint16_t avoid)> renew_health_port;
    // The monitor and health loop run as workers of this set.
    std::shared_ptr<core::WorkerSet> workers;
    std::chrono::milliseconds probe_timeout{2'000};
    HealthSchedule health;
    // The pause before a restart on a re-picked port.
    std::chrono::milliseconds repick_delay{500};
};

struct LaunchedSidecar {
    core::Receiver<platform::ChildEvent> events;
    platform::ChildHandle child;
};

// Starts the MCP server process of `config` (no arguments; the environment of process.hpp). A
// relative `binary_name` is taken from the program's own folder. Fails (kind Other) with
// `kHelperFailedText` around the cause.
Result<LaunchedSidecar> launch_sidecar_process(const SidecarHost& host, const SidecarConfig& config);

// One GET of the health address through a client with the host's timeout; the body is not read.
// Success for a status from 200 to 299; otherwise the client's error text, or "non-200 status
// <code> <reason phrase>" ("<unknown status code>" for a status without a phrase). A stop request
// abandons the request at once.
std::expected<void, std::string> health_probe(const SidecarHost& host, const std::string& address,
                                              std::stop_token stop = {});

// After the child reported a port taken: picks a new port other than `health_port` and, while
// `is_current` holds, stores it as the application state's MCP port and re-synchronises the
// agents. The new port, or 0 when there is none or the generation was retired before anything was
// rewritten.
std::uint16_t repick_port_and_resync(const SidecarHost& host, std::uint16_t old_port, std::uint16_t health_port,
                                     const std::function<bool()>& is_current);

// The health port a child on `mcp_port` is given in place of `health_port`: a fresh one from the
// host (never `mcp_port`; 0 turns health checks off), or `health_port` itself when the host cannot
// renew it and it is not `mcp_port`. 0 stays 0: health checks that were off stay off.
std::uint16_t fresh_health_port(const SidecarHost& host, std::uint16_t health_port, std::uint16_t mcp_port);

}  // namespace kestrune::sidecar

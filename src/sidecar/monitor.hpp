// The monitor of one MCP server child: its output into the log, and what follows its end.
//
// A clean exit (code 0, no signal) is a stop. Any other end restarts the child after the fixed
// backoff while the restart history allows it (3 within 60 s; the fourth is Failed "Restart limit
// exceeded"). Exit code 48 with an MCP port set means one of its ports was taken: the MCP port is
// picked anew (never the health port), the agents are pointed at it, the health port is renewed
// (never the MCP port) and the child restarts on them after 500 ms (the host's `repick_delay`), at
// most 5 times per generation; such a clash records no restart. Every step that would change the status, spawn
// a process or rewrite a file is skipped once the generation is retired, and every wait ends at a
// retire. Runs as a worker; `stop` (the exit) ends it like a retire.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string_view>

#include "core/channel.hpp"
#include "platform/child_process.hpp"
#include "sidecar/sidecar_manager.hpp"

namespace kestrune::sidecar {

inline constexpr int kPortInUseExitCode = 48;
inline constexpr std::uint32_t kRepickLimit = 5;
// What the limit case reports, whatever the history's own maximum.
inline constexpr std::uint32_t kRestartLimitCount = 3;
inline constexpr std::string_view kRestartFailed = "restart failed";
inline constexpr std::string_view kRestartFailedAfterRepick = "restart failed after port re-pick";

void sidecar_monitor_task(const SidecarHandles& handles, core::Receiver<platform::ChildEvent> events,
                          std::uint32_t attempt, std::uint64_t g, std::stop_token stop = {});

// Launches, adopts and starts watching a replacement child of generation `g`; true when it did.
bool respawn_sidecar(const SidecarHandles& handles, std::uint32_t attempt, std::uint64_t g,
                     std::uint32_t restart_count, std::string_view reason);

// Called with the history's mutex held: drops instants at least a window old, then records now
// unless `max` restarts remain; true when the restart is allowed (and recorded).
bool try_record_restart(RestartHistory& history, MonotonicTime now = std::chrono::steady_clock::now());

}  // namespace kestrune::sidecar

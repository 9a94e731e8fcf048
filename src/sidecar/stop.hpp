// Stopping the MCP server process: retiring the supervision generation and killing the child.
//
// A retire raises `generation` (before it fires `stop_signal`, so a waiting task cannot miss it),
// empties the child slot, kills the child outside every lock and reports Stopped. It does not wait
// for the supervision tasks: they see the new generation and end by themselves. Called by the
// `stop_sidecar` command and the exit teardown while they hold the manager.
#pragma once

#include <chrono>

#include <sys/types.h>

#include "core/app_error.hpp"
#include "sidecar/sidecar_manager.hpp"

namespace kestrune::sidecar {

inline constexpr std::chrono::milliseconds kPidPollInterval{50};

// Fails with "failed to kill sidecar: <cause>" when the kill fails; the generation, the slot and
// the status have changed all the same.
Result<void> retire_and_kill_sidecar(SidecarManager& manager);

// Retires and kills, then waits up to `timeout` (polled every 50 ms) for the child's process to
// go; WARN "sidecar PID still present after stop timeout; proceeding (watchdog will reap)" (`pid`,
// `timeout_ms`) when it outlives the wait, which is still a success.
Result<void> stop_sidecar_and_wait(SidecarManager& manager, std::chrono::milliseconds timeout);

// Whether the process is gone by the end of `timeout`; looks at once, then every 50 ms.
bool wait_for_pid_exit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace kestrune::sidecar

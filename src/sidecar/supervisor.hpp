// Starting the MCP server process under the supervisor.
//
// A start opens a supervision generation (the value of `generation` it reads) unless one is live
// already, reports Starting, launches the process, adopts it and starts its monitor and health
// loop. It logs INFO "spawning sidecar" and "sidecar process started" (`pid`), or "start skipped;
// a sidecar monitor is already live". Blocking; called by the boot step while it holds the
// manager, before the shell has it.
#pragma once

#include <chrono>
#include <memory>

#include "core/app_error.hpp"
#include "sidecar/sidecar_manager.hpp"

namespace kestrune::sidecar {

// `host` is used when the manager has none yet, and is kept. Succeeds at once while Running.
// A health port equal to the MCP port is renewed first (WARN "sidecar health port was its MCP
// port; took another"): the child could listen on only one of them. Errors: "sidecar binary_name
// must not be empty"; a failed launch (its text is then also the Failed status).
Result<void> start_sidecar(SidecarManager& manager, std::shared_ptr<const SidecarHost> host);

// How long a restart waits for the child it stopped to be gone, so the new one finds its ports free.
inline constexpr std::chrono::milliseconds kRestartStopWait{5'000};

// The developer's start again after a stop or a failure (the page's Restart): stops the child
// if one runs and waits for it, renews the health port, empties the restart history (the new
// server has its whole budget) and starts in a new generation. The MCP port stays, as the agents'
// configurations name it; a child that finds it taken reports so and is moved to a fresh one.
// Errors: the stop's or the start's. Blocking; called while the caller holds the manager.
Result<void> restart_sidecar(SidecarManager& manager);

}  // namespace kestrune::sidecar

// Starting the MCP server process under the supervisor.
//
// A start opens a supervision generation (the value of `generation` it reads) unless one is live
// already, reports Starting, launches the process, adopts it and starts its monitor and health
// loop. It logs INFO "spawning sidecar" and "sidecar process started" (`pid`), or "start skipped;
// a sidecar monitor is already live". Blocking; called by the boot step while it holds the
// manager, before the shell has it.
#pragma once

#include <memory>

#include "core/app_error.hpp"
#include "sidecar/sidecar_manager.hpp"

namespace kestrune::sidecar {

// `host` is used when the manager has none yet, and is kept. Succeeds at once while Running.
// Errors: "sidecar binary_name must not be empty"; a failed launch (its text is then also the
// Failed status).
Result<void> start_sidecar(SidecarManager& manager, std::shared_ptr<const SidecarHost> host);

}  // namespace kestrune::sidecar

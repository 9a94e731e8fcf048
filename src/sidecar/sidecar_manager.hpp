// The supervisor's handle on the MCP server process: its status and its stop.
//
// Boot registers one `SidecarManager` with the shell at the MCP server step; the desktop commands
// `get_health_status` and `stop_sidecar` and the exit teardown reach it there. This build starts
// no MCP server process, so the status stays Stopped and a stop has nothing to end; the process
// supervision fills both in when it lands. Any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::sidecar {

enum class SidecarStatus { Stopped, Starting, Running, Failed };

// "stopped", "starting", "running", "failed".
std::string_view sidecar_status_text(SidecarStatus status);

class SidecarManager {
public:
    // None when the manager's lock is poisoned.
    std::optional<SidecarStatus> status();

    // Retires the current process so that it is not restarted, and ends it. Fails with
    // "failed to lock sidecar state: <cause>" when the lock is poisoned.
    Result<void> retire_and_kill();

private:
    core::PoisonMutex<SidecarStatus> status_{SidecarStatus::Stopped};
};

}  // namespace kestrune::sidecar

// The small shared operations of the supervision: status updates that only a current generation
// may make, the restart history's count and reset, the adoption of a freshly spawned child, the
// start of the tasks that watch it, and the wait that a retire cuts short.
//
// Every operation takes at most one of the manager's mutexes at a time; a status update emits the
// window event `sidecar-status-changed` while it still holds `status`, so two updates reach the
// page in the order they were stored. A poisoned lock drops the update or the reset rather than
// act on a value that may be half-written. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include <sys/types.h>

#include "core/channel.hpp"
#include "platform/child_process.hpp"
#include "sidecar/sidecar_manager.hpp"

namespace kestrune::sidecar {

struct SidecarHost;

// The event's payload: {"status", "message" (text or null), "restart_count", "will_restart"}.
std::string sidecar_status_payload(const SidecarStatus& status, const std::optional<std::string>& message,
                                   std::uint32_t restart_count, bool will_restart);
void emit_sidecar_status(const SidecarHost& host, std::string payload_json);

// Stores the status and emits the event while `generation` still equals `g`; true when it did.
bool set_status_if_current(const SidecarHandles& handles, std::uint64_t g, const SidecarStatus& status,
                           const std::optional<std::string>& message, std::uint32_t restart_count, bool will_restart);
// The same, only while the child of `epoch` is also still the current one; never a restart.
bool set_status_if_current_child(const SidecarHandles& handles, std::uint64_t g, std::uint64_t epoch,
                                  const SidecarStatus& status, const std::optional<std::string>& message,
                                  std::uint32_t restart_count);

// Restarts recorded within the window (an instant in the future counts as just now); 0 when the
// lock is poisoned.
std::uint32_t count_recent_restarts(core::PoisonMutex<RestartHistory>& restarts);
// The same for a history already held.
std::uint32_t recent_restarts(const RestartHistory& history, MonotonicTime now);
void reset_restarts_if_current(core::PoisonMutex<RestartHistory>& restarts, const std::atomic<std::uint64_t>& generation,
                               std::uint64_t g);
void clear_live_monitor_if(core::PoisonMutex<std::optional<std::uint64_t>>& live_monitor, std::uint64_t g);
// Read even from a poisoned lock: the launch settings are never half-written.
SidecarConfig snapshot_config(core::PoisonMutex<SidecarConfig>& config);

struct StoredChild {
    std::uint64_t epoch = 0;
    pid_t pid = -1;
};
// Puts the child in the slot unless `g` was retired meanwhile (the fresh child is then killed) or
// the slot's lock is poisoned (killed too: nobody could stop it later).
std::optional<StoredChild> store_child_unless_superseded(const SidecarHandles& handles, std::uint64_t g,
                                                         platform::ChildHandle child);

// Starts the monitor of a freshly stored child and, with a health port, its health loop; with
// none, reports Running at once. Both are workers of the host's set that end by themselves.
void start_supervision_tasks(const SidecarHandles& handles, core::Receiver<platform::ChildEvent> events,
                             std::uint64_t epoch, const SidecarConfig& config, std::uint32_t attempt, std::uint64_t g,
                             std::uint32_t restart_count);

// Waits `duration` unless `g` is retired first (or `stop` is requested: the program is exiting);
// true when `g` is still current and no stop came.
bool sleep_unless_retired(const SidecarHandles& handles, std::uint64_t g, std::chrono::milliseconds duration,
                          std::stop_token stop = {});

}  // namespace kestrune::sidecar

/*
 * Ends the supervision of the current child and kills its process. The retire raises the
 * generation first, then wakes the waiting tasks, takes the child out of its slot, kills it and
 * stores Stopped under the new generation. The waiting variant notes the PID beforehand and polls
 * until that process is gone or the time is up.
 */
#include "sidecar/stop.hpp"

#include <thread>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "sidecar/log_bridge.hpp"
#include "sidecar/supervision.hpp"

namespace kestrune::sidecar {

Result<void> retire_and_kill_sidecar(SidecarManager& manager) {
    // fetch_add returns the old value, so going from 4 to 5 gives 5 here. The Stopped update below
    // carries that number and is dropped if another retire has moved on to 6.
    const std::uint64_t retired_into = manager.generation->fetch_add(1) + 1;
    manager.stop_signal->fire();
    if (auto held = manager.live_monitor->lock()) (*held)->reset();

    std::optional<platform::ChildHandle> taken;
    if (auto held = manager.child->lock()) {
        // Moving from an optional leaves it engaged with a moved-from handle, so the slot must be
        // reset as well to read as empty.
        taken = std::move(**held);
        (*held)->reset();
    }
    Result<void> result;
    if (taken && manager.host) {
        if (auto killed = taken->kill(); !killed) {
            result = fail(AppError::other(fmt::format("failed to kill sidecar: {}", killed.error().payload_text())));
        }
    }
    // Dropping the handle closes the child's standard input either way.
    taken.reset();

    // The count is taken first, so the restarts lock is released before the status lock is
    // acquired. Without a host there is no page to tell, and the status is stored directly.
    if (manager.host) {
        const std::uint32_t count = count_recent_restarts(*manager.restarts);
        set_status_if_current(handles_of(manager), retired_into, SidecarStatus::stopped(), std::nullopt, count, false);
    } else if (auto held = manager.status->lock()) {
        **held = SidecarStatus::stopped();
    }
    return result;
}

Result<void> stop_sidecar_and_wait(SidecarManager& manager, std::chrono::milliseconds timeout) {
    std::optional<pid_t> pid;
    if (manager.host) {
        // Read before the retire, which empties the slot. With no child or no host there is no
        // PID, and the function returns without waiting.
        if (auto held = manager.child->lock(); held && **held) pid = (**held)->pid();
    }
    if (auto retired = retire_and_kill_sidecar(manager); !retired) return retired;
    if (pid && !wait_for_pid_exit(*pid, timeout)) {
        logging::warn(kSidecarLogTarget, "sidecar PID still present after stop timeout; proceeding (watchdog will reap)",
                      {{"pid", *pid}, {"timeout_ms", static_cast<std::uint64_t>(timeout.count())}});
    }
    return {};
}

bool wait_for_pid_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (platform::process_gone(pid)) return true;
        // Checked after the probe, so a zero timeout still looks once. The last sleep is not
        // shortened, and the wait can overrun by about one poll interval.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPidPollInterval);
    }
}

}  // namespace kestrune::sidecar

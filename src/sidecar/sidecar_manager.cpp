/*
 * Sets up the shared state of the supervision and hands out references to it. The constructor
 * allocates the pieces, handles_of copies the pointers so that tasks can outlive the call, and
 * StopSignal lets a retire wake sleeping tasks. A waiter must call listen, check its generation
 * and then call wait, in that order.
 */
#include "sidecar/sidecar_manager.hpp"

namespace kestrune::sidecar {

std::string_view sidecar_status_text(const SidecarStatus& status) {
    switch (status.state) {
        case SidecarState::Stopped: return "stopped";
        case SidecarState::Starting: return "starting";
        case SidecarState::Running: return "running";
        case SidecarState::Failed: return "failed";
    }
    return "stopped";
}

StopSignal::Ticket StopSignal::listen() {
    std::lock_guard lock(mutex_);
    return fired_;
}

void StopSignal::fire() {
    {
        // Raised under the lock, so a waiter cannot test the old count and then sleep through the
        // notification.
        std::lock_guard lock(mutex_);
        ++fired_;
    }
    fired_cv_.notify_all();
}

bool StopSignal::wait(Ticket ticket, std::chrono::milliseconds timeout, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The predicate compares counts, so a fire before the wait is seen too: with ticket 3 and
    // fired_ at 4 it returns at once. A timeout or stop request leaves the counts equal, which
    // gives false.
    fired_cv_.wait_for(lock, stop, timeout, [&] { return fired_ != ticket; });
    return fired_ != ticket;
}

SidecarManager::SidecarManager(SidecarConfig config_value, RestartHistory restarts_value)
    : config(std::make_shared<core::PoisonMutex<SidecarConfig>>(std::move(config_value))),
      status(std::make_shared<core::PoisonMutex<SidecarStatus>>(SidecarStatus::stopped())),
      restarts(std::make_shared<core::PoisonMutex<RestartHistory>>(std::move(restarts_value))),
      child(std::make_shared<ChildSlot>()),
      live_monitor(std::make_shared<core::PoisonMutex<std::optional<std::uint64_t>>>()),
      child_epoch(std::make_shared<std::atomic<std::uint64_t>>(0)),
      generation(std::make_shared<std::atomic<std::uint64_t>>(0)),
      stop_signal(std::make_shared<StopSignal>()) {}

SidecarHandles handles_of(const SidecarManager& manager) {
    // Positional, so the order must follow the fields of SidecarHandles, where host comes first
    // although the manager declares it last.
    return SidecarHandles{manager.host,        manager.config,      manager.status,
                          manager.restarts,    manager.child,       manager.live_monitor,
                          manager.child_epoch, manager.generation,  manager.stop_signal};
}

SidecarStatus sidecar_status(core::PoisonMutex<SidecarStatus>& status) {
    auto held = status.lock();
    if (!held) return SidecarStatus::failed("status lock poisoned");
    return **held;
}

}  // namespace kestrune::sidecar

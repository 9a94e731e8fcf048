#include "sidecar/sidecar_manager.hpp"

#include <fmt/format.h>

namespace kestrune::sidecar {

std::string_view sidecar_status_text(SidecarStatus status) {
    switch (status) {
        case SidecarStatus::Stopped: return "stopped";
        case SidecarStatus::Starting: return "starting";
        case SidecarStatus::Running: return "running";
        case SidecarStatus::Failed: return "failed";
    }
    return "stopped";
}

std::optional<SidecarStatus> SidecarManager::status() {
    auto held = status_.lock();
    if (!held) return std::nullopt;
    return **held;
}

Result<void> SidecarManager::retire_and_kill() {
    auto held = status_.lock();
    if (!held) return fail(AppError::internal(fmt::format("failed to lock sidecar state: {}", core::kPoisonedLockText)));
    // No process runs in this build: a retired, stopped server is what a stop leaves.
    **held = SidecarStatus::Stopped;
    return {};
}

}  // namespace kestrune::sidecar

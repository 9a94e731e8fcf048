/*
 * Probes a sidecar child until it answers as healthy, then publishes the running status and stops.
 * Each poll waits first, probes second, and checks on both sides that its generation and child are
 * still the current ones. Failed probes back off within a budget of attempts; once that is spent
 * the status turns to failed, but probing goes on at a fixed pace and can still bring it back to
 * running.
 */
#include "sidecar/health.hpp"

#include <algorithm>

#include "logging/log.hpp"
#include "sidecar/host.hpp"
#include "sidecar/log_bridge.hpp"
#include "sidecar/supervision.hpp"

namespace kestrune::sidecar {

namespace {

void report_running(const SidecarHandles& handles, std::uint64_t g, std::uint64_t epoch, std::uint32_t restart_count) {
    // A child that became healthy earns its restart budget back.
    reset_restarts_if_current(*handles.restarts, *handles.generation, g);
    set_status_if_current_child(handles, g, epoch, SidecarStatus::running(), std::nullopt, restart_count);
}

}  // namespace

// Ended means the poll no longer matters and the loop must leave without touching the status; only
// Unhealthy calls for another try.
HealthPollOutcome health_poll_once(const SidecarHandles& handles, const std::string& address, std::uint64_t g,
                                   std::uint64_t epoch, std::chrono::milliseconds delay, std::stop_token stop) {
    if (!sleep_unless_retired(handles, g, delay, stop)) {
        logging::debug(kSidecarLogTarget, "health poll ended; generation retired");
        return HealthEnded{};
    }
    if (handles.child_epoch->load() != epoch) {
        logging::debug(kSidecarLogTarget, "health poll ended; its child exited");
        return HealthEnded{};
    }
    auto probed = health_probe(*handles.host, address, stop);
    // The probe takes time, so everything is checked again: even a success is dropped if the child
    // was replaced meanwhile, as it would say nothing about the new one.
    if (!handles.is_current(g) || handles.child_epoch->load() != epoch || stop.stop_requested()) {
        logging::debug(kSidecarLogTarget, "health poll result ignored; generation retired or child exited");
        return HealthEnded{};
    }
    if (probed) return HealthHealthy{};
    return HealthUnhealthy{std::move(probed.error())};
}

void sidecar_health_loop(const SidecarHandles& handles, const std::string& address, std::uint64_t g,
                         std::uint64_t epoch, std::uint32_t restart_count, std::stop_token stop) {
    const HealthSchedule schedule = handles.host->health;
    auto delay = schedule.first_delay;
    for (std::uint32_t attempt = 1; attempt <= schedule.attempts; ++attempt) {
        auto outcome = health_poll_once(handles, address, g, epoch, delay, stop);
        if (std::holds_alternative<HealthEnded>(outcome)) return;
        if (std::holds_alternative<HealthHealthy>(outcome)) {
            logging::info(kSidecarLogTarget, "sidecar health check passed", {{"attempt", attempt}});
            report_running(handles, g, epoch, restart_count);
            return;
        }
        logging::warn(kSidecarLogTarget, "sidecar health check attempt failed",
                      {{"attempt", attempt}, {"reason", std::get<HealthUnhealthy>(outcome).reason}});
        // With a first delay of 1 s and a longest of 5 s, the waits before the probes are 1, 2, 4,
        // 5 and 5 s.
        delay = std::min(delay * 2, schedule.longest_delay);
    }

    logging::error(kSidecarLogTarget, "sidecar health checks exhausted; still probing the live child");
    // The count a restart reported is not the news here: the child never became usable.
    set_status_if_current_child(handles, g, epoch, SidecarStatus::failed("health check timed out"),
                                std::string("Health check timed out"), 0);
    // Has no attempt limit: it ends when the child turns healthy, exits or is retired, or when a
    // stop is requested.
    for (;;) {
        auto outcome = health_poll_once(handles, address, g, epoch, schedule.after_budget, stop);
        if (std::holds_alternative<HealthEnded>(outcome)) return;
        if (std::holds_alternative<HealthHealthy>(outcome)) {
            logging::info(kSidecarLogTarget, "sidecar health check passed after the budget; back to running");
            // Publishes the restart count this loop was given, replacing the 0 shown with the
            // failure.
            report_running(handles, g, epoch, restart_count);
            return;
        }
        logging::debug(kSidecarLogTarget, "sidecar still unhealthy after the budget",
                       {{"reason", std::get<HealthUnhealthy>(outcome).reason}});
    }
}

}  // namespace kestrune::sidecar

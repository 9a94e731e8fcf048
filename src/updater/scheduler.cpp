/*
 * Runs the update check in a loop on a worker and turns each outcome into a log entry, a possible
 * page event and the length of the next wait. Check, clock, event sink and quit flag come in
 * through the hooks, and no outcome is carried over to the next round. A stop request ends the
 * loop at the next wait or loop test.
 */
#include "updater/scheduler.hpp"

#include <condition_variable>
#include <mutex>

#include "core/worker.hpp"
#include "logging/log.hpp"

namespace kestrune::updater {

namespace {

constexpr const char* kTarget = "kestrune_lib::updater::scheduler";

void log_outcome(const ScheduledCheckOutcome& outcome) {
    using Kind = ScheduledCheckOutcome::Kind;
    switch (outcome.kind) {
        case Kind::UpToDate: logging::debug(kTarget, "update check: up to date"); break;
        case Kind::Available:
            logging::info(kTarget, "update check: newer version available", {{"version", outcome.info.version}});
            break;
        case Kind::Failed: logging::info(kTarget, "update check failed; will retry", {{"error", outcome.error}}); break;
        case Kind::SkippedInstalling: logging::debug(kTarget, "update check: skipped, an install is running"); break;
    }
}

}  // namespace

bool wait_real_time(std::chrono::seconds delay, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate is constantly false and nothing notifies this local variable, so the wait ends
    // only after the full delay or on a stop request.
    woken.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
}

std::chrono::seconds delay_after(ScheduledCheckOutcome::Kind outcome) {
    // A check skipped for a running install also waits the full 86400 s.
    return outcome == ScheduledCheckOutcome::Kind::Failed ? kRetryDelay : kCheckPeriod;
}

void run_update_scheduler(const SchedulerHooks& hooks, std::stop_token stop) {
    if (!hooks.wait(kFirstCheckDelay, stop)) return;
    while (!stop.stop_requested()) {
        const auto outcome = hooks.check(stop);
        log_outcome(outcome);
        // Asked after the check, because quitting may begin while the check blocks.
        if (outcome.kind == ScheduledCheckOutcome::Kind::Available && !hooks.quitting()) {
            if (auto emitted = hooks.emit(kAvailableEvent, update_info_json(outcome.info)); !emitted) {
                logging::warn(kTarget, "failed to emit updater:available", {{"error", emitted.error().to_string()}});
            }
        }
        if (!hooks.wait(delay_after(outcome.kind), stop)) return;
    }
}

Result<std::shared_ptr<core::Worker>> start_update_scheduler(core::WorkerSet& workers, SchedulerHooks hooks) {
    return core::Worker::start(workers, std::string(kSchedulerWorkerName),
                               [hooks = std::move(hooks)](std::stop_token stop) { run_update_scheduler(hooks, stop); });
}

}  // namespace kestrune::updater

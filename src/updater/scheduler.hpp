// The update check scheduler: the background worker `updater_scheduler` that runs the verified
// check 20 s after the start and then every 24 h, or 1 h after a failed check, and announces a
// newer release to the page with the window event `updater:available` (not while the program
// quits). The delays are fixed; the clock is handed in, so tests run a day in no time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "updater/verified_check.hpp"

namespace kestrune::core {
class Worker;
class WorkerSet;
}  // namespace kestrune::core

namespace kestrune::updater {

inline constexpr std::string_view kSchedulerWorkerName = "updater_scheduler";
inline constexpr std::string_view kAvailableEvent = "updater:available";
inline constexpr std::chrono::seconds kFirstCheckDelay{20};
inline constexpr std::chrono::seconds kRetryDelay{3600};
inline constexpr std::chrono::seconds kCheckPeriod{86400};

struct SchedulerHooks {
    std::function<ScheduledCheckOutcome(std::stop_token)> check;
    // The boot gate's quit flag or the program's exiting flag.
    std::function<bool()> quitting;
    std::function<Result<void>(std::string_view event, std::string payload_json)> emit;
    // Waits `delay` unless `stop` comes first; false when stopped.
    std::function<bool(std::chrono::seconds delay, std::stop_token stop)> wait;
};

// Waits on the real clock.
bool wait_real_time(std::chrono::seconds delay, std::stop_token stop);

// The delay after a check with this outcome.
std::chrono::seconds delay_after(ScheduledCheckOutcome::Kind outcome);

// The loop until `stop`.
void run_update_scheduler(const SchedulerHooks& hooks, std::stop_token stop);

Result<std::shared_ptr<core::Worker>> start_update_scheduler(core::WorkerSet& workers, SchedulerHooks hooks);

}  // namespace kestrune::updater

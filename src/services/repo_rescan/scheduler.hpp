// The repository rescan scheduler: one worker for the whole program that, once an hour, rescans
// the projects whose last full scan is older than their cadence allows, one at a time, oldest
// first (due.hpp), each re-checked right before its turn.
//
// The first pass runs 120 s after the start, then one per hour counted from that first tick; ticks
// missed while a pass ran long are skipped, never run back to back. Both delays are settings, so
// that tests run the scheduler in milliseconds. Every pass reads the candidates afresh; nothing
// else is kept between passes. Failures are logged at WARN and the loop carries on; it ends only
// on its stop, which is also looked at between the projects of a pass.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "core/app_error.hpp"
#include "services/repo_rescan/due.hpp"

namespace kestrune::core {
class Worker;
class WorkerSet;
}  // namespace kestrune::core

namespace kestrune::services::repo_rescan {

class RescanPort;

inline constexpr std::string_view kSchedulerTarget = "kestrune_lib::services::repo_rescan::scheduler";
inline constexpr std::string_view kSchedulerWorkerName = "kestrune-rescan";
// Milliseconds from the start to the first pass, and between passes.
inline constexpr std::string_view kFirstTickVariable = "KESTRUNE_REPO_RESCAN_FIRST_TICK_MS";
inline constexpr std::string_view kPeriodVariable = "KESTRUNE_REPO_RESCAN_PERIOD_MS";
inline constexpr std::chrono::milliseconds kDefaultFirstTick{120'000};
inline constexpr std::chrono::milliseconds kDefaultPeriod{3'600'000};

struct RescanTicker {
    std::chrono::milliseconds first_tick = kDefaultFirstTick;
    std::chrono::milliseconds period = kDefaultPeriod;
};

// The ticker the settings give: each a whole number of milliseconds up to 30 days, the period
// above 0; a missing or invalid value keeps its default.
RescanTicker rescan_ticker_from_env();

// The tick after `previous`: one period later, or, when that has already passed at `now`, the
// first tick of the same schedule that has not.
std::chrono::steady_clock::time_point next_rescan_tick(std::chrono::steady_clock::time_point previous,
                                                       std::chrono::milliseconds period,
                                                       std::chrono::steady_clock::time_point now);

// One pass: list the candidates, keep the due ones in rescan order, and for each re-check and
// rescan it (see the file comment). `now` is read at the start and again at every re-check.
void run_rescan_pass(RescanPort& port, const std::function<Clock::time_point()>& now, const std::stop_token& stop);

// The loop on the ticker until `stop`.
void run_repo_rescan_scheduler(RescanPort& port, RescanTicker ticker, const std::stop_token& stop);

// Starts the loop as the worker "kestrune-rescan" of `workers`.
Result<std::shared_ptr<core::Worker>> start_repo_rescan_scheduler(core::WorkerSet& workers,
                                                                  std::shared_ptr<RescanPort> port,
                                                                  RescanTicker ticker);

}  // namespace kestrune::services::repo_rescan

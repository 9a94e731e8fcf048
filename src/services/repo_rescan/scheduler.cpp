/*
 * Runs rescan passes on a fixed timetable until a stop is requested. The timetable uses the steady
 * clock, so changes to the system time do not move the ticks, while due times use the system clock
 * because they are compared with stored scan times. A pass reaches projects only through the port,
 * and a failed project does not end it.
 */
#include "services/repo_rescan/scheduler.hpp"

#include "core/env_settings.hpp"
#include "core/worker.hpp"
#include "logging/log.hpp"
#include "services/repo_rescan/app_port.hpp"

namespace kestrune::services::repo_rescan {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Longer delays would only hide a mistyped setting.
constexpr std::uint64_t kLongestDelayMs = 30ull * 24 * 60 * 60 * 1000;

// An empty optional from the lambda refuses the text. The shortest value differs by setting: a
// first tick of 0 is accepted and runs the first pass at once, but a period of 0 is refused, since
// next_rescan_tick divides by it.
std::chrono::milliseconds delay_setting(std::string_view variable, std::chrono::milliseconds fallback,
                                        std::uint64_t shortest) {
    return std::chrono::milliseconds(core::env_setting<std::uint64_t>(
        variable, static_cast<std::uint64_t>(fallback.count()), [shortest](std::string_view text) {
            auto ms = core::parse_unsigned_setting(text);
            if (!ms || *ms < shortest || *ms > kLongestDelayMs) return std::optional<std::uint64_t>{};
            return ms;
        }));
}

bool wait_until(const std::stop_token& stop, SteadyClock::time_point when) {
    // Rounded up so that the wait never ends before the tick: with 0.4 ms left it sleeps 1 ms,
    // where rounding down would give 0 and start the pass early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - SteadyClock::now());
    if (left <= std::chrono::milliseconds::zero()) return !stop.stop_requested();
    return core::sleep_unless_stopped(stop, left);
}

// The candidate as it stands now, when it is still one and still due; the error of the read.
Result<bool> still_due(RescanPort& port, const std::string& project_id,
                       const std::function<Clock::time_point()>& now) {
    auto fresh = port.candidates(project_id);
    if (!fresh) return fail(std::move(fresh.error()));
    return !fresh->empty() && is_rescan_due(fresh->front(), now());
}

}  // namespace

RescanTicker rescan_ticker_from_env() {
    return RescanTicker{delay_setting(kFirstTickVariable, kDefaultFirstTick, 0),
                        delay_setting(kPeriodVariable, kDefaultPeriod, 1)};
}

SteadyClock::time_point next_rescan_tick(SteadyClock::time_point previous, std::chrono::milliseconds period,
                                         SteadyClock::time_point now) {
    auto next = previous + period;
    if (next >= now) return next;
    const auto behind = now - next;
    // Division rounded up to whole periods. With a period of 60 minutes, `next` at 60 and `now` at
    // 150, `behind` is 90 and `skipped` 2, which gives 180. With `now` at 120 it is 1, and the
    // tick falls exactly on `now`.
    const auto skipped = (behind + period - SteadyClock::duration(1)) / period;
    return next + skipped * period;
}

void run_rescan_pass(RescanPort& port, const std::function<Clock::time_point()>& now, const std::stop_token& stop) {
    // Taken before the listing, so a scan that finishes in between lies after `listed_at` and its
    // project is not due.
    const auto listed_at = now();
    auto listed = port.candidates(std::nullopt);
    if (!listed) {
        logging::warn(kSchedulerTarget, "repo rescan: could not list projects; next tick retries",
                      {{"error", listed.error().to_string()}});
        return;
    }
    for (const auto& candidate : due_in_rescan_order(std::move(*listed), listed_at)) {
        if (stop.stop_requested()) return;
        // The cadence may have changed or a full scan finished while earlier projects ran.
        auto due = still_due(port, candidate.project_id, now);
        if (!due) {
            logging::warn(kSchedulerTarget, "repo rescan: could not re-check the project; next tick retries",
                          {{"project_id", candidate.project_id}, {"error", due.error().to_string()}});
            continue;
        }
        if (!*due) continue;
        if (auto rescanned = port.rescan_project(candidate.project_id); !rescanned) {
            logging::warn(kSchedulerTarget, "repo rescan failed; next tick retries",
                          {{"project_id", candidate.project_id}, {"error", rescanned.error().to_string()}});
        }
    }
}

void run_repo_rescan_scheduler(RescanPort& port, RescanTicker ticker, const std::stop_token& stop) {
    auto tick = SteadyClock::now() + ticker.first_tick;
    while (wait_until(stop, tick)) {
        run_rescan_pass(port, [] { return Clock::now(); }, stop);
        // Counts from the planned tick and not from the end of the pass, so the time a pass takes
        // does not shift the timetable.
        tick = next_rescan_tick(tick, ticker.period, SteadyClock::now());
    }
}

Result<std::shared_ptr<core::Worker>> start_repo_rescan_scheduler(core::WorkerSet& workers,
                                                                  std::shared_ptr<RescanPort> port,
                                                                  RescanTicker ticker) {
    if (!port) return fail(AppError::invalid("the rescan scheduler needs a port"));
    // A ticker can also be built without the settings, so the division in next_rescan_tick needs
    // this check too.
    if (ticker.period <= std::chrono::milliseconds::zero()) {
        return fail(AppError::invalid("the rescan period must be above zero"));
    }
    // The lambda owns a share of the port, which keeps it alive while the loop uses it by
    // reference.
    return core::Worker::start(workers, std::string(kSchedulerWorkerName),
                               [port = std::move(port), ticker](std::stop_token stop) {
                                   run_repo_rescan_scheduler(*port, ticker, stop);
                               });
}

}  // namespace kestrune::services::repo_rescan

// The scheduler on an injected clock: which delays it waits, when it checks and what it emits.
#include "updater/scheduler.hpp"

#include <deque>

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

using Kind = ScheduledCheckOutcome::Kind;

// One list for all hooks, because the tests compare the order between waits, checks and events.
struct Recorded {
    std::vector<std::string> timeline;  // "wait 20", "check", "emit {...}"
};

// The hooks keep a reference to `recorded`, so it must outlive them; the tests run the scheduler
// to its end in the same scope.
SchedulerHooks hooks_for(Recorded& recorded, std::deque<ScheduledCheckOutcome> outcomes, bool quitting = false,
                         std::size_t waits_before_stop = 4) {
    SchedulerHooks hooks;
    // Shared, so that copies of the hook still draw from one queue.
    auto queue = std::make_shared<std::deque<ScheduledCheckOutcome>>(std::move(outcomes));
    hooks.check = [&recorded, queue](std::stop_token) {
        recorded.timeline.push_back("check");
        // Once the given outcomes are used up, further checks report that all is up to date.
        auto next = queue->empty() ? ScheduledCheckOutcome{Kind::UpToDate, {}, {}} : queue->front();
        if (!queue->empty()) queue->pop_front();
        return next;
    };
    hooks.quitting = [quitting] { return quitting; };
    hooks.emit = [&recorded](std::string_view event, std::string payload) -> Result<void> {
        recorded.timeline.push_back(std::string(event) + " " + payload);
        return {};
    };
    auto waits = std::make_shared<std::size_t>(0);
    hooks.wait = [&recorded, waits, waits_before_stop](std::chrono::seconds delay, std::stop_token) {
        recorded.timeline.push_back("wait " + std::to_string(delay.count()));
        // Returns false on the last permitted wait, which ends the scheduler. With 4, three waits
        // go on and the fourth is recorded and stops.
        return ++*waits < waits_before_stop;
    };
    return hooks;
}

TEST(UpdateScheduler, WaitsTwentySecondsThenADayOrAnHourAfterAFailure) {
    Recorded recorded;
    const UpdateInfo offer{"1.0.9", "1.0.8", std::nullopt, std::nullopt};
    run_update_scheduler(hooks_for(recorded, {{Kind::Failed, {}, "offline"}, {Kind::Available, offer, {}}, {Kind::SkippedInstalling, {}, {}}}),
                         {});
    // The failure is followed by 3600 seconds. An offer and a check skipped for a running install
    // are both followed by 86400, so a skip does not count as a failure.
    EXPECT_EQ(recorded.timeline, (std::vector<std::string>{
                                     "wait 20", "check", "wait 3600", "check",
                                     R"(updater:available {"version":"1.0.9","currentVersion":"1.0.8","notes":null,"date":null})",
                                     "wait 86400", "check", "wait 86400"}));
}

TEST(UpdateScheduler, EmitsNothingWhileTheProgramQuits) {
    Recorded recorded;
    const UpdateInfo offer{"1.0.9", "1.0.8", "n", std::nullopt};
    // Quitting suppresses only the event: the check still runs and the next wait is still a day.
    run_update_scheduler(hooks_for(recorded, {{Kind::Available, offer, {}}}, true, 2), {});
    EXPECT_EQ(recorded.timeline, (std::vector<std::string>{"wait 20", "check", "wait 86400"}));
}

TEST(UpdateScheduler, AStopDuringTheFirstWaitChecksNothing) {
    Recorded recorded;
    run_update_scheduler(hooks_for(recorded, {}, false, 1), {});
    EXPECT_EQ(recorded.timeline, std::vector<std::string>{"wait 20"});
    // The real clock gives up its wait as soon as the stop comes.
    std::stop_source stop;
    // The stop is requested before the wait begins, so the wait must notice a stop that has
    // already happened; otherwise this would take an hour.
    stop.request_stop();
    EXPECT_FALSE(wait_real_time(std::chrono::seconds(3600), stop.get_token()));
}

}  // namespace
}  // namespace kestrune::updater

/*
 * Checks the two ends of an exit: the ordered list of teardown steps, and the release of the
 * guards held until then. Releasing empties the slot in `ExitHeld` and closes the crash client in
 * it, so reports must be captured before that.
 */
#include "lifecycle/shutdown.hpp"

#include <gtest/gtest.h>

#include "lifecycle/shutdown_steps.hpp"
#include "services/crash_report/client.hpp"
#include "services/crash_report/install_id.hpp"
#include "services/crash_report/options.hpp"
#include "support/fake_ingest.hpp"

namespace kestrune::lifecycle {
namespace {

TEST(ExitHeldTest, ReleasingTheHeldGuardsTwiceIsHarmless) {
    ExitHeld held;
    {
        // The block gives the lock back before the release, which works on the same slot.
        auto slot = held.value.lock_ignoring_poison();
        *slot = LoggingGuards{};
    }
    release_exit_held(held);
    release_exit_held(held);
    EXPECT_FALSE(held.value.lock_ignoring_poison()->has_value());
}

TEST(ExitHeldTest, ReleaseDeliversQueuedCrashReportsThenTakesNoMore) {
    namespace crash = services::crash_report;
    testing::FakeIngest ingest;
    ASSERT_TRUE(ingest.running());
    crash::CRASH_REPORTING_ACTIVE.store(true);
    auto client = crash::Client::create(crash::crash_report_options(crash::parse_dsn(ingest.dsn()), std::nullopt));
    ExitHeld held;
    *held.value.lock_ignoring_poison() = LoggingGuards{logging::LoggingGuard(), client};
    client->capture_event({{"level", "error"}, {"message", {{"formatted", "last words"}}}});

    release_exit_held(held);

    // Checked without waiting, so the release itself must have delivered the queued report.
    ASSERT_EQ(ingest.received().size(), 1u);
    client->capture_event({{"level", "error"}, {"message", {{"formatted", "too late"}}}});
    // The flush still succeeds, yet the count stays at one: the late report was dropped, not
    // delayed.
    EXPECT_TRUE(client->flush(std::chrono::seconds(5)));
    EXPECT_EQ(ingest.received().size(), 1u);
    crash::switch_crash_reporting_off();
}

// The views outlive the temporary step list, so a step's name must refer to text the step does not
// own.
std::vector<std::string_view> step_names(bool session_end) {
    std::vector<std::string_view> names;
    for (const auto& step : exit_teardown_steps(session_end)) names.push_back(step.name);
    return names;
}

// The vectors are compared in order, so moving a step fails the test as well.
TEST(ExitStepsTest, SessionEndAddsTheFinalStep) {
    const std::vector<std::string_view> requested = {"log_start", "raise_quit_flags", "leave_boot_section",
                                                     "stop_workers", "stop_sync_engines", "mark_databases_closed",
                                                     "remove_manifest"};
    EXPECT_EQ(step_names(false), requested);
    auto session_end = requested;
    session_end.push_back("end_process");
    EXPECT_EQ(step_names(true), session_end);
}

}  // namespace
}  // namespace kestrune::lifecycle

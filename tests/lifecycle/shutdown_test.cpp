#include "lifecycle/shutdown.hpp"

#include <gtest/gtest.h>

#include "lifecycle/shutdown_steps.hpp"

namespace kestrune::lifecycle {
namespace {

TEST(ExitHeldTest, ReleasingTheHeldGuardsTwiceIsHarmless) {
    ExitHeld held;
    {
        auto slot = held.value.lock_ignoring_poison();
        *slot = LoggingGuards{};
    }
    release_exit_held(held);
    release_exit_held(held);
    EXPECT_FALSE(held.value.lock_ignoring_poison()->has_value());
}

std::vector<std::string_view> step_names(bool session_end) {
    std::vector<std::string_view> names;
    for (const auto& step : exit_teardown_steps(session_end)) names.push_back(step.name);
    return names;
}

TEST(ExitStepsTest, SessionEndAddsTheFinalStep) {
    const std::vector<std::string_view> requested = {"log_start", "raise_quit_flags", "leave_boot_section",
                                                     "stop_workers", "remove_manifest"};
    EXPECT_EQ(step_names(false), requested);
    auto session_end = requested;
    session_end.push_back("end_process");
    EXPECT_EQ(step_names(true), session_end);
}

}  // namespace
}  // namespace kestrune::lifecycle

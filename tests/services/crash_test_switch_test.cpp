// The crash-test switch: only "panic" (or "segfault"), exactly, with reporting on, starts the thread.
#include "services/crash_report/crash_test.hpp"

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "support/isolated_home.hpp"
#include "support/panic_recorder.hpp"

namespace kestrune::services::crash_report {
namespace {

// The test's own delay is 1 ms, and the warning says so rather than the usual 5 s.
constexpr const char* kWarning = "KESTRUNE_CRASH_TEST=panic set; a worker thread will panic in 1 ms";

TEST(CrashTestSwitchTest, OnlyTheExactValueWithReportingOnStartsTheThread) {
    struct Case {
        std::optional<std::string> value;
        bool reporting_on;
        bool starts;
    };
    const Case cases[] = {
        {std::nullopt, true, false},
        {"", true, false},
        {"Panic", true, false},
        {"panic ", true, false},
        {"PANIC", true, false},
        {"\xff", true, false},
        {"panic", false, false},
        // The other value ends the process: only its refusals can run in this one.
        {"segfault", false, false},
        {"Segfault", true, false},
        {"panic", true, true},
    };
    testing::PanicRecorder recorder;
    testing::ScopedEnv env;
    env.set(std::string(kCrashTestDelayVariable), "1");
    for (const auto& c : cases) {
        env.set(std::string(kCrashTestVariable), c.value);
        recorder.clear();
        logging::Capture capture;

        start_crash_test_if_requested(c.reporting_on);

        const auto warnings = capture.find(kWarning);
        ASSERT_EQ(warnings.size(), c.starts ? 1u : 0u) << c.value.value_or("<unset>") << " " << c.reporting_on;
        if (!c.starts) {
            for (const auto& r : capture.records()) EXPECT_NE(r.target, kCrashTestTarget) << "logged without starting";
            continue;
        }
        EXPECT_EQ(warnings[0].target, "kestrune::crash_test");
        EXPECT_EQ(warnings[0].level, logging::Level::Warn);
        const auto panics = recorder.wait_for(1);
        ASSERT_EQ(panics.size(), 1u);
        EXPECT_EQ(panics[0].first, "kestrune-crash-test");
        EXPECT_EQ(panics[0].second, "crash-test panic requested via KESTRUNE_CRASH_TEST");
    }
}

}  // namespace
}  // namespace kestrune::services::crash_report

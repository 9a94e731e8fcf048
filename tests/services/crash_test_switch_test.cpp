// The crash-test switch: only "panic", exactly, with reporting on, starts the thread that panics.
#include "services/crash_report/crash_test.hpp"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "core/thread.hpp"
#include "logging/log.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::services::crash_report {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWarning = "KESTRUNE_CRASH_TEST=panic set; a worker thread will panic in 5 s";

struct Panics {
    std::mutex mutex;
    std::condition_variable seen;
    std::vector<std::pair<std::string, std::string>> list;
};
Panics g_panics;

void record_panic(std::string_view thread, std::string_view message) {
    std::lock_guard lock(g_panics.mutex);
    g_panics.list.emplace_back(thread, message);
    g_panics.seen.notify_all();
}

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
        {"panic", true, true},
    };
    const core::PanicHook previous = core::set_panic_hook(record_panic);
    testing::ScopedEnv env;
    env.set(std::string(kCrashTestDelayVariable), "1");
    for (const auto& c : cases) {
        env.set(std::string(kCrashTestVariable), c.value);
        {
            std::lock_guard lock(g_panics.mutex);
            g_panics.list.clear();
        }
        logging::Capture capture;

        start_crash_test_if_requested(c.reporting_on);

        const auto warnings = capture.find(kWarning);
        ASSERT_EQ(warnings.size(), c.starts ? 1u : 0u) << c.value.value_or("<unset>") << " " << c.reporting_on;
        std::unique_lock lock(g_panics.mutex);
        if (!c.starts) {
            for (const auto& r : capture.records()) EXPECT_NE(r.target, kCrashTestTarget) << "logged without starting";
            continue;
        }
        EXPECT_EQ(warnings[0].target, "kestrune::crash_test");
        EXPECT_EQ(warnings[0].level, logging::Level::Warn);
        ASSERT_TRUE(g_panics.seen.wait_for(lock, 10s, [] { return !g_panics.list.empty(); }));
        EXPECT_EQ(g_panics.list[0].first, "kestrune-crash-test");
        EXPECT_EQ(g_panics.list[0].second, "crash-test panic requested via KESTRUNE_CRASH_TEST");
    }
    core::set_panic_hook(previous);
}

}  // namespace
}  // namespace kestrune::services::crash_report

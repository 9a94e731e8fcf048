// The crash-test switch: with "KESTRUNE_CRASH_TEST" set to exactly "panic" and crash reporting
// on, a thread "kestrune-crash-test" panics a few seconds after start, so the whole reporting
// chain (panic capture, hooks, transport) can be tried on a real installation. The program keeps
// running; only that thread ends.
#pragma once

#include <chrono>
#include <string_view>

namespace kestrune::services::crash_report {

inline constexpr std::string_view kCrashTestVariable = "KESTRUNE_CRASH_TEST";
// How long the thread waits before it panics (milliseconds; a setting so tests need not wait).
inline constexpr std::string_view kCrashTestDelayVariable = "KESTRUNE_CRASH_TEST_DELAY_MS";
inline constexpr std::chrono::milliseconds kCrashTestDelay{5000};
inline constexpr std::string_view kCrashTestTarget = "kestrune::crash_test";

// Starts the thread when asked and `reporting_on`; a thread that cannot start is a panic of the
// caller ("spawn crash-test thread: <cause>").
void start_crash_test_if_requested(bool reporting_on);

// Panics with "crash-test panic requested via KESTRUNE_CRASH_TEST".
[[noreturn]] void crash_test_panic();

}  // namespace kestrune::services::crash_report

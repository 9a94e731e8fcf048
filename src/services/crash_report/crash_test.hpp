// The crash-test switch: with "KESTRUNE_CRASH_TEST" set and crash reporting on, a thread
// "kestrune-crash-test" fails a few seconds after start, so the whole reporting chain can be tried
// on a real installation:
// - "panic": the thread panics (panic capture, hooks, transport); the program keeps running;
// - "segfault": the thread reads through a null pointer and the process ends with SIGSEGV; the
//   native-crash record it leaves is reported at the next start.
#pragma once

#include <chrono>
#include <string_view>

namespace kestrune::services::crash_report {

inline constexpr std::string_view kCrashTestVariable = "KESTRUNE_CRASH_TEST";
// How long the thread waits before it fails (milliseconds; a setting so tests need not wait).
inline constexpr std::string_view kCrashTestDelayVariable = "KESTRUNE_CRASH_TEST_DELAY_MS";
inline constexpr std::chrono::milliseconds kCrashTestDelay{5000};
inline constexpr std::string_view kCrashTestTarget = "kestrune::crash_test";

// Starts the thread when asked and `reporting_on`; a thread that cannot start is a panic of the
// caller ("spawn crash-test thread: <cause>").
void start_crash_test_if_requested(bool reporting_on);

// Panics with "crash-test panic requested via KESTRUNE_CRASH_TEST".
[[noreturn]] void crash_test_panic();
// Ends the process with a real SIGSEGV: a read through a null pointer.
[[noreturn]] void crash_test_segfault();

}  // namespace kestrune::services::crash_report

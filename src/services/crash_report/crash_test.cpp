/*
 * Makes the program fail on purpose, as chosen by an environment variable. The start function
 * reads the request and the delay, logs a warning, and hands both to a detached thread that sleeps
 * and then panics or reads address zero. The calling thread never waits for it, so startup goes on
 * while the delay runs.
 */
#include "services/crash_report/crash_test.hpp"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/env_settings.hpp"
#include "core/thread.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::services::crash_report {

namespace {

enum class CrashTest { Panic, Segfault };

constexpr const char* kCrashTestThread = "kestrune-crash-test";

std::optional<CrashTest> crash_test_requested() {
    // getenv needs a NUL-terminated string, which a string_view does not promise, hence the
    // temporary std::string.
    const char* value = std::getenv(std::string(kCrashTestVariable).c_str());
    // A value that is not UTF-8 counts as unset; so does any word other than the two below, which
    // are matched exactly and in lower case.
    if (value == nullptr || !util::text::is_valid_utf8(value)) return std::nullopt;
    const std::string_view text = value;
    if (text == "panic") return CrashTest::Panic;
    if (text == "segfault") return CrashTest::Segfault;
    return std::nullopt;
}

std::chrono::milliseconds crash_test_delay() {
    const auto fallback = static_cast<std::uint64_t>(kCrashTestDelay.count());
    // The fallback is the default delay in milliseconds, 5000.
    return std::chrono::milliseconds(core::env_setting<std::uint64_t>(kCrashTestDelayVariable, fallback,
                                                                       core::parse_unsigned_setting));
}

// Read through a pointer the compiler cannot prove null, so the fault really happens at run time.
volatile std::uintptr_t g_null_address = 0;

}  // namespace

void crash_test_panic() { core::panic(fmt::format("crash-test panic requested via {}", kCrashTestVariable)); }

void crash_test_segfault() {
    // The volatile access keeps the compiler from dropping a read whose value nobody uses.
    [[maybe_unused]] const int value = *reinterpret_cast<volatile int*>(g_null_address);
    // Not reached; should the read ever succeed, the signal is raised as the fault would have.
    std::raise(SIGSEGV);
    // Keeps the [[noreturn]] promise even when a SIGSEGV handler returns from the raise above.
    std::abort();
}

void start_crash_test_if_requested(bool reporting_on) {
    const auto test = crash_test_requested();
    // With reporting off the request is dropped without a log line, and the delay variable is not
    // read.
    if (!test || !reporting_on) return;
    const auto delay = crash_test_delay();
    if (*test == CrashTest::Panic) {
        // The usual words for the usual delay; a delay set otherwise is said as it is.
        logging::warn(kCrashTestTarget,
                      delay == kCrashTestDelay
                          ? std::string("KESTRUNE_CRASH_TEST=panic set; a worker thread will panic in 5 s")
                          : fmt::format("KESTRUNE_CRASH_TEST=panic set; a worker thread will panic in {} ms",
                                        delay.count()));
    } else {
        logging::warn(kCrashTestTarget, "KESTRUNE_CRASH_TEST=segfault set; a worker thread will crash the program",
                      {{"delay_ms", static_cast<std::uint64_t>(delay.count())}});
    }
    // The delay and the choice are captured by copy because this function has usually returned
    // long before the thread wakes.
    auto spawned = core::spawn_detached_thread(kCrashTestThread, core::default_thread_stack_bytes(), [delay, test] {
        std::this_thread::sleep_for(delay);
        // crash_test_panic does not return, so the segfault below is reached only for the other
        // choice.
        if (*test == CrashTest::Panic) crash_test_panic();
        crash_test_segfault();
    });
    if (!spawned) core::panic(fmt::format("spawn crash-test thread: {}", spawned.error().payload_text()));
}

}  // namespace kestrune::services::crash_report

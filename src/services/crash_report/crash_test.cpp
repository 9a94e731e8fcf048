#include "services/crash_report/crash_test.hpp"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/env_settings.hpp"
#include "core/thread.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::services::crash_report {

namespace {

constexpr std::string_view kCrashTestValue = "panic";
constexpr const char* kCrashTestThread = "kestrune-crash-test";

bool crash_test_requested() {
    const char* value = std::getenv(std::string(kCrashTestVariable).c_str());
    if (value == nullptr || !util::text::is_valid_utf8(value)) return false;
    return std::string_view(value) == kCrashTestValue;
}

std::chrono::milliseconds crash_test_delay() {
    const auto fallback = static_cast<std::uint64_t>(kCrashTestDelay.count());
    return std::chrono::milliseconds(core::env_setting<std::uint64_t>(kCrashTestDelayVariable, fallback,
                                                                       core::parse_unsigned_setting));
}

}  // namespace

void crash_test_panic() { core::panic(fmt::format("crash-test panic requested via {}", kCrashTestVariable)); }

void start_crash_test_if_requested(bool reporting_on) {
    if (!crash_test_requested() || !reporting_on) return;
    logging::warn(kCrashTestTarget, "KESTRUNE_CRASH_TEST=panic set; a worker thread will panic in 5 s");
    const auto delay = crash_test_delay();
    auto spawned = core::spawn_detached_thread(kCrashTestThread, core::default_thread_stack_bytes(), [delay] {
        std::this_thread::sleep_for(delay);
        crash_test_panic();
    });
    if (!spawned) core::panic(fmt::format("spawn crash-test thread: {}", spawned.error().payload_text()));
}

}  // namespace kestrune::services::crash_report

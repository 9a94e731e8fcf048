/*
 * Starts detached threads and checks the name and stack they really get, how the stack size
 * follows from an environment variable, and how failures show up. Measuring happens inside the new
 * thread, which passes its findings back through a promise. A start that fails comes back as an
 * error value to the caller, while an exception that escapes a running body goes to the panic
 * hook. The last test starts one more thread after three have failed, to show that the process
 * still works.
 */
#include "core/thread.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "support/isolated_home.hpp"
#include "support/panic_recorder.hpp"

namespace kestrune::core {
namespace {

using namespace std::chrono_literals;

// The defaults, an empty name and 0 bytes, are what a caller gets when the thread did not start or
// did not answer in time, so its comparisons then fail.
struct Seen {
    std::string name;
    std::size_t stack_bytes = 0;
};

// What the spawned thread itself sees: its name and the stack it was given.
Seen spawn_and_look(std::string_view name, std::size_t stack_bytes) {
    std::promise<Seen> seen;
    auto future = seen.get_future();
    auto spawned = spawn_detached_thread(name, stack_bytes, [&seen] {
        Seen s;
        // Linux thread names take at most 16 bytes with the final null, so 32 bytes always
        // suffice.
        char buffer[32] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        s.name = buffer;
        pthread_attr_t attr;
        // glibc fills in attr only on success, and it must then be destroyed. On failure the size
        // stays 0.
        if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
            ::pthread_attr_getstacksize(&attr, &s.stack_bytes);
            ::pthread_attr_destroy(&attr);
        }
        seen.set_value(s);
    });
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(spawned.has_value()) << spawned.error().to_string();
    if (!spawned || future.wait_for(10s) != std::future_status::ready) return {};
    return future.get();
}

TEST(NamedThreadTest, TheBootThreadGetsItsNameAndTwoMebibytesOfStack) {
    testing::ScopedEnv env;
    // Clears the variable first, so that a value set in the surrounding environment cannot change
    // the default.
    env.set(std::string(kMinStackVariable), std::nullopt);
    ASSERT_EQ(default_thread_stack_bytes(), 2u * 1024 * 1024);
    const Seen seen = spawn_and_look("kestrune-boot", default_thread_stack_bytes());
    EXPECT_EQ(seen.name, "kestrune-boot");
    // glibc may hand a thread a cached, larger stack from an earlier thread; what the thread can
    // rely on is at least what was asked for.
    EXPECT_GE(seen.stack_bytes, 2u * 1024 * 1024);
}

TEST(NamedThreadTest, LongNamesAreCutToWhatLinuxHolds) {
    // The result is the first 15 characters, as the 16th byte is the null. pthread_setname_np
    // refuses a longer name instead of cutting it, so the cut must come first.
    EXPECT_EQ(spawn_and_look("kestrune-zerk-packet-sweep", default_thread_stack_bytes()).name, "kestrune-zerk-p");
}

TEST(NamedThreadTest, StackSettingIsTakenOnlyWhenValid) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t smallest = 256 * 1024;
    struct Case {
        std::optional<std::string> value;
        std::size_t expected;
    };
    // Valid sizes are rounded up to whole pages: with 4096-byte pages 4194305 becomes 4198400.
    // Surrounding blanks are ignored, and numbers that are too small, even 0, are raised to 256
    // KiB. Unset, empty, negative or suffixed text gives the default.
    const Case cases[] = {
        {std::nullopt, kDefaultThreadStackBytes},
        {"", kDefaultThreadStackBytes},
        {"4194304", 4u * 1024 * 1024},
        {" 4194304 ", 4u * 1024 * 1024},
        {"4194305", 4u * 1024 * 1024 + page},
        {"1", smallest},
        {"0", smallest},
        {"-1", kDefaultThreadStackBytes},
        {"4MiB", kDefaultThreadStackBytes},
    };
    testing::ScopedEnv env;
    for (const auto& c : cases) {
        env.set(std::string(kMinStackVariable), c.value);
        EXPECT_EQ(default_thread_stack_bytes(), c.expected) << c.value.value_or("<unset>");
    }
}

TEST(NamedThreadTest, AStackTheSystemCannotGiveIsReportedNotStarted) {
    bool ran = false;
    // Half the address range can never be mapped as a stack, so creating the thread fails on any
    // machine.
    auto spawned = spawn_detached_thread("kestrune-boot", SIZE_MAX / 2, [&ran] { ran = true; });
    ASSERT_FALSE(spawned.has_value());
    EXPECT_FALSE(spawned.error().payload_text().empty());
    EXPECT_FALSE(ran);
}

// Not derived from std::exception, so there is no what() to read and the hook has to report a
// fixed text.
struct NotAnException {};

// Each kind of escaping value ends its own thread only and reaches the hook with a readable text.
TEST(PanicHookTest, AnExceptionEscapingAThreadBodyReachesTheHookAndEndsOnlyThatThread) {
    // Must exist before the threads start, so that none of their panics is missed.
    testing::PanicRecorder recorder;
    const std::function<void()> bodies[] = {
        [] { panic("crash-test panic requested via KESTRUNE_CRASH_TEST"); },
        [] { throw std::out_of_range("index 7 out of range"); },
        [] { throw NotAnException{}; },
    };
    for (const auto& body : bodies) ASSERT_TRUE(spawn_detached_thread("kestrune-crash-test", default_thread_stack_bytes(), body));
    auto panics = recorder.wait_for(3);
    // The three threads may fail in any order. Sorting makes the comparison stable; since the
    // names are equal, the texts decide, and the list below is written in that order.
    std::sort(panics.begin(), panics.end());
    // The 19-character name is expected in full, so it cannot be the one read back from the
    // kernel, which ends after 15.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"kestrune-crash-test", "crash-test panic requested via KESTRUNE_CRASH_TEST"},
        {"kestrune-crash-test", "index 7 out of range"},
        {"kestrune-crash-test", "panicked with a value that is not a standard exception"},
    };
    EXPECT_EQ(panics, expected);
    // The process and its other threads carry on.
    EXPECT_EQ(spawn_and_look("kestrune-after", default_thread_stack_bytes()).name, "kestrune-after");
}

}  // namespace
}  // namespace kestrune::core

#include "shell/headless_shell.hpp"

#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace kestrune::shell {
namespace {

using namespace std::chrono_literals;

// Overwrites the stack below the caller, where a returned call's frame was.
[[gnu::noinline]] void scribble_stack() {
    volatile char junk[16 * 1024];
    std::memset(const_cast<char*>(junk), 0xa5, sizeof junk);
}

// A caller that stops waiting leaves its queued work behind; when the main thread gets to it
// later, the work must still have a live place for its result.
TEST(HeadlessShellTest, WorkRunAfterItsCallerGaveUpStillAnswersIntoLiveState) {
    auto shell = std::make_shared<HeadlessShell>(ShellConfig{});
    std::atomic<int> ran{0};
    const auto gave_up = shell->call_on_main<std::string>(
        [&ran] {
            ++ran;
            return std::string(4096, 'x');  // a heap-held result: writing it into a dead frame would free garbage
        },
        10ms);
    EXPECT_FALSE(gave_up.has_value());
    scribble_stack();

    std::thread loop([&] { shell->run({}); });
    const auto answered = shell->call_on_main<int>([] { return 7; }, 10s);
    EXPECT_EQ(answered, 7);
    EXPECT_EQ(ran.load(), 1);
    shell->exit(0);
    loop.join();
    EXPECT_FALSE(shell->call_on_main<int>([] { return 1; }, 10s).has_value()) << "the loop has ended";
}

}  // namespace
}  // namespace kestrune::shell

// The session-ended signal: at most one per 10 whole seconds, silent without a handler, and a
// fresh start for every handler installed.
#include "services/auth/session_expired.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace kestrune::services::auth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Drives the signal with a clock that stands still until a test moves it, so the window rule is
// checked without sleeping. A handler counts the signals that pass, and the captured log is
// searched for this text, since a signal that passes writes one such line. Later tests cover
// replacing the handler, callers on several threads, and a handler that installs another from
// inside its own call.
constexpr std::string_view kSignalled = "session ended; signaling auth-session-expired";

// A signal whose clock the test moves by hand.
struct ManualSignal {
    // Starting an hour past the clock's zero leaves room for the case that steps the time back.
    Clock::time_point now = Clock::time_point{} + 1h;
    // The signal asks for the time through this lambda, so assigning `now` takes effect at its
    // next call.
    SessionExpiredSignal signal{[this] { return now; }};
    std::atomic<int> fired{0};

    void install_counter() { signal.install([this] { ++fired; }); }
};

TEST(SessionExpiredSignalTest, PassesAtMostOncePerTenWholeSeconds) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> calls_at;  // offsets from the first call
        int fired;
    };
    // In the fourth offset list from 0 s to 22 s, the calls at 0, 12 and 22 pass; 9 and 19 fall
    // within ten seconds of the last one that passed. If dropped calls restarted the window, 12
    // would be just 3 s after 9 and the count would stay at 1. At 9900 ms the elapsed time counts
    // as 9 whole seconds.
    const Case cases[] = {
        {"first call", {0s}, 1},
        {"burst", {0s, 0s, 1ms, 5s}, 1},
        {"just under ten seconds", {0s, 9900ms}, 1},
        {"ten seconds", {0s, 10s}, 2},
        {"window counts from the last signal that passed", {0s, 9s, 12s, 19s, 22s}, 3},
        {"clock went back", {0s, -1s}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualSignal s;
        s.install_counter();
        const auto start = s.now;
        logging::Capture capture;
        for (auto at : c.calls_at) {
            s.now = start + at;
            s.signal.signal();
        }
        EXPECT_EQ(s.fired.load(), c.fired);
        const auto logged = capture.find(kSignalled);
        ASSERT_EQ(logged.size(), static_cast<std::size_t>(c.fired));
        EXPECT_EQ(logged[0].level, logging::Level::Info);
        EXPECT_EQ(logged[0].target, "kestrune_lib::auth::session_signal");
    }
}

TEST(SessionExpiredSignalTest, WithoutHandlerNothingIsLogged) {
    ManualSignal s;
    logging::Capture capture;
    s.signal.signal();
    EXPECT_TRUE(capture.find(kSignalled).empty());
}

TEST(SessionExpiredSignalTest, InstallingReplacesTheHandlerAndForgetsTheLastSignal) {
    ManualSignal s;
    s.signal.signal();  // no handler yet: dropped, but it starts a window
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    s.signal.install([&] { ++first; });
    // Five seconds is still inside the window begun by the dropped call, so this passes because of
    // the install, not the time.
    s.now += 5s;
    s.signal.signal();
    EXPECT_EQ(first.load(), 1) << "installing must let the next signal through at once";

    s.signal.install([&] { ++second; });
    s.now += 1s;
    s.signal.signal();
    EXPECT_EQ(first.load(), 1) << "the replaced handler must not be called again";
    EXPECT_EQ(second.load(), 1);
}

TEST(SessionExpiredSignalTest, ConcurrentCallersRaiseOneSignal) {
    ManualSignal s;
    s.install_counter();
    {
        // The vector's jthreads join when this scope closes, so the count is read after the ten
        // callers have finished.
        std::vector<std::jthread> callers;
        for (int i = 0; i < 10; ++i) callers.emplace_back([&] { s.signal.signal(); });
    }
    EXPECT_EQ(s.fired.load(), 1);
}

TEST(SessionExpiredSignalTest, HandlerMayInstallAnotherWithoutDeadlock) {
    ManualSignal s;
    std::atomic<int> replaced{0};
    // The handler calls back into the signal that is running it; a plain mutex held across that
    // call would block here. The inner install also resets the window, which is why one second
    // later the new handler runs.
    s.signal.install([&] { s.signal.install([&] { ++replaced; }); });
    s.signal.signal();
    s.now += 1s;
    s.signal.signal();
    EXPECT_EQ(replaced.load(), 1);
}

}  // namespace
}  // namespace kestrune::services::auth

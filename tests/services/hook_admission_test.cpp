// The hook recorder's admission: buckets that measure the rate agents send at, per project and per
// session inside it, and the tally of the calls it refused.
#include "services/hooks/hook_admission.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune::services::hooks {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock the test moves by hand.
struct ManualClock {
    Clock::time_point now = Clock::time_point{} + 100s;
    HookAdmission::Clock reader() {
        return [this] { return now; };
    }
};

// The instants (ms from the start) at which calls arrive.
std::vector<int> steady(int from_ms, int to_ms, int per_second) {
    std::vector<int> at;
    for (int ms = from_ms; ms < to_ms; ms += 1000 / per_second) at.push_back(ms);
    return at;
}
std::vector<int> bunch(int at_ms, int count) { return std::vector<int>(static_cast<std::size_t>(count), at_ms); }
std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(HookAdmissionTest, TheLimitMeasuresTheSendingRateNotTheBunchingOfAStall) {
    struct Case {
        const char* name;
        std::vector<int> calls;
        int admitted;
    };
    const Case cases[] = {
        {"a backlog of three seconds at one instant passes", bunch(0, 150), 150},
        {"one call more than the backlog is refused", bunch(0, 151), 150},
        // 40 a second, then a stall of two seconds whose calls arrive back to back, then 40 a
        // second again: a window of one second would refuse 30 of the 80.
        {"an agent below the rate loses nothing to a stall",
         joined({steady(0, 5000, 40), bunch(7000, 80), steady(7025, 10000, 40)}), 200 + 80 + 119},
        {"fifty a second go on for ever", steady(0, 20000, 50), 1000},
        // 100 a second for ten seconds: the backlog, then fifty a second.
        {"a runaway is held to the rate once its backlog is spent", steady(0, 10000, 100), 150 + 500},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        const auto start = clock.now;
        HookAdmission admission(clock.reader());
        int admitted = 0;
        for (int at : c.calls) {
            clock.now = start + std::chrono::milliseconds(at);
            if (admission.admit("p1", "s1")) ++admitted;
        }
        EXPECT_NEAR(admitted, c.admitted, 1) << c.name;
        // Every call is either admitted or counted as refused.
        std::uint64_t refused = 0;
        for (const auto& tally : admission.take_refusals()) refused += tally.count;
        EXPECT_EQ(admitted + static_cast<int>(refused), static_cast<int>(c.calls.size())) << c.name;
    }
}

TEST(HookAdmissionTest, RefusalsAreCountedPerProjectAndSessionUntilTaken) {
    ManualClock clock;
    HookAdmission admission(clock.reader());
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(admission.admit("p1", "s1"));
    EXPECT_FALSE(admission.admit("p1", "s1"));
    EXPECT_FALSE(admission.admit("p1", "s2"));
    EXPECT_FALSE(admission.admit("p1", "s2"));
    EXPECT_FALSE(admission.admit("p1"));
    // Another project has a bucket of its own.
    EXPECT_TRUE(admission.admit("p2", "s9"));
    EXPECT_EQ(admission.take_refusals(),
              (std::vector<HookRefusals>{{"p1", "", 1}, {"p1", "s1", 1}, {"p1", "s2", 2}}));
    EXPECT_TRUE(admission.take_refusals().empty()) << "a take starts the tally again";
    // A fifth of a second later the bucket holds ten calls again.
    clock.now += 200ms;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(admission.admit("p1", "s1")) << i;
    EXPECT_FALSE(admission.admit("p1", "s1"));
}

// Fifty made-up sessions flood the project at 6,000 calls a second while its agent's session sends
// ten a second: the agent loses none, whether it was there first or began during the flood (once
// settled), and the flood is held to the project's rate.
TEST(HookAdmissionTest, AFloodOfMadeUpSessionsTakesNoCallOfAGenuineOne) {
    for (const int genuine_from_ms : {0, 5000}) {
        ManualClock clock;
        const auto start = clock.now;
        HookAdmission admission(clock.reader());
        constexpr int kFloodFromMs = 2000;
        constexpr int kEndMs = 22000;
        int genuine_sent = 0;
        int genuine_admitted = 0;
        int flood_admitted = 0;
        // Ticks of 1/6000 s: each tick one flood call, from the sessions in turn; every 600th the genuine one.
        for (int tick = 0; tick < kEndMs * 6; ++tick) {
            clock.now = start + std::chrono::microseconds(tick * 1000 / 6);
            const int ms = tick / 6;
            if (ms >= genuine_from_ms && tick % 600 == 0) {
                ++genuine_sent;
                const bool admitted = admission.admit("B", "genuine");
                // The first moments of a session begun during the flood are the pool's to give.
                const auto settled_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kSettledAfter).count();
                if (genuine_from_ms < kFloodFromMs || ms >= genuine_from_ms + settled_ms) {
                    EXPECT_TRUE(admitted) << "genuine call at " << ms << " ms";
                }
                genuine_admitted += admitted ? 1 : 0;
            }
            if (ms >= kFloodFromMs && admission.admit("B", "fake-" + std::to_string(tick % 50))) ++flood_admitted;
        }
        EXPECT_GT(genuine_sent, 150);
        const double flood_seconds = (kEndMs - kFloodFromMs) / 1000.0;
        EXPECT_LE(flood_admitted, static_cast<int>(2 * 150 + 2 * 50 * flood_seconds)) << "held to the project's rate";
        std::uint64_t refused = 0;
        for (const auto& tally : admission.take_refusals()) refused += tally.count;
        EXPECT_EQ(static_cast<int>(refused), genuine_sent - genuine_admitted + 6 * (kEndMs - kFloodFromMs) - flood_admitted);
    }
}

TEST(HookAdmissionTest, ManyProjectsPruneOnlyIdleFullBuckets) {
    ManualClock clock;
    HookAdmission admission(clock.reader());
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(admission.admit("old-" + std::to_string(i)));
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(admission.admit("busy"));
    // 257 buckets, idle for a backlog but for "busy", which spends its refill: the next call prunes
    // the idle full ones, not the spent one of "busy".
    clock.now += 2s;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(admission.admit("busy"));
    clock.now += 1s;
    EXPECT_TRUE(admission.admit("new"));
    EXPECT_EQ(admission.tracked_projects(), 2u);
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(admission.admit("busy")) << i;
    EXPECT_FALSE(admission.admit("busy"));
}

// A sender that can wait (the calls a start queued) asks for room beside a live agent at 40 a
// second: it never takes the room the agent's calls need, and gets what the agent leaves.
TEST(HookAdmissionTest, RoomAskedBesideALiveAgentLeavesItsCallsAdmitted) {
    ManualClock clock;
    const auto start = clock.now;
    HookAdmission admission(clock.reader());
    int live_refused = 0;
    int waiting_admitted = 0;
    for (int ms = 0; ms < 20000; ms += 5) {
        clock.now = start + std::chrono::milliseconds(ms);
        if (ms % 25 == 0 && !admission.admit("p1", "live")) ++live_refused;
        if (admission.has_room("p1", "queued", kHookEventsPerSecond)) {
            EXPECT_TRUE(admission.admit("p1", "queued")) << "at " << ms << " ms";
            ++waiting_admitted;
        }
    }
    EXPECT_EQ(live_refused, 0);
    // The backlog above a second's calls, then the ten a second the agent leaves.
    EXPECT_GE(waiting_admitted, 100 + 10 * 19);
    EXPECT_LE(waiting_admitted, 100 + 10 * 20 + 1);
    EXPECT_TRUE(admission.take_refusals().empty());
}

}  // namespace
}  // namespace kestrune::services::hooks

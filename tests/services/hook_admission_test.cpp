// The hook recorder's per-project admission: a bucket that measures the rate an agent sends at,
// and the tally of the calls it refused.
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

TEST(HookAdmissionTest, ManyProjectsPruneOnlyFullBuckets) {
    ManualClock clock;
    HookAdmission admission(clock.reader());
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(admission.admit("busy"));
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(admission.admit("old-" + std::to_string(i)));
    // 257 buckets: a second later the next call prunes the full ones, not the spent one of "busy".
    clock.now += 1s;
    EXPECT_TRUE(admission.admit("new"));
    EXPECT_EQ(admission.tracked_projects(), 2u);
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(admission.admit("busy")) << i;
    EXPECT_FALSE(admission.admit("busy"));
}

}  // namespace
}  // namespace kestrune::services::hooks

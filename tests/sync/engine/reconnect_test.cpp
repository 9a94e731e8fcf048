// The reconnect policy: the counter raised before the draw, reset by a long live phase or an
// immediate reconnect, kept by a wait, saturating; and delays that never pass their cap.
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "sync/engine/reconnect.hpp"

namespace kestrune::sync::engine {
namespace {

using std::chrono::milliseconds;

TEST(BackoffDelay, StaysWithinTheCapOfEachAttemptCount) {
    std::mt19937_64 random(7);
    const std::vector<std::pair<std::uint32_t, std::int64_t>> caps = {
        {0, 1000}, {1, 2000}, {2, 4000}, {3, 8000}, {4, 16000}, {5, 32000}, {6, 60000}, {40, 60000}};
    for (const auto& [attempts, cap] : caps) {
        SCOPED_TRACE(attempts);
        std::int64_t longest = 0;
        for (int i = 0; i < 2000; ++i) {
            const auto delay = backoff_delay(attempts, random).count();
            ASSERT_GE(delay, 0);
            ASSERT_LE(delay, cap);
            longest = std::max(longest, delay);
        }
        // The draws reach close to the cap: the range is the whole span, not a fraction of it.
        EXPECT_GT(longest, cap * 9 / 10);
    }
}

TEST(ReconnectPolicy, CountsBackoffsAndResetsThemAsTheRulesSay) {
    std::mt19937_64 random(1);
    ReconnectState state;
    EXPECT_LE(*apply_reconnect_policy(state, EngineDecision::backoff(), random), milliseconds(2000));
    EXPECT_EQ(state.attempts, 1u);
    apply_reconnect_policy(state, EngineDecision::backoff(), random);
    apply_reconnect_policy(state, EngineDecision::backoff(), random);
    EXPECT_EQ(state.attempts, 3u);

    EXPECT_EQ(*apply_reconnect_policy(state, EngineDecision::wait_for(milliseconds(300000)), random), milliseconds(300000));
    EXPECT_EQ(state.attempts, 3u);

    state.last_live_duration = milliseconds(29900);
    EXPECT_LE(*apply_reconnect_policy(state, EngineDecision::backoff(), random), milliseconds(16000));
    EXPECT_EQ(state.attempts, 4u);

    state.last_live_duration = milliseconds(45000);
    EXPECT_LE(*apply_reconnect_policy(state, EngineDecision::backoff(), random), milliseconds(2000));
    EXPECT_EQ(state.attempts, 1u);

    state.last_live_duration.reset();
    EXPECT_EQ(*apply_reconnect_policy(state, EngineDecision::reconnect_now(), random), milliseconds(0));
    EXPECT_EQ(state.attempts, 0u);

    EXPECT_FALSE(apply_reconnect_policy(state, EngineDecision::stop(true), random));

    state.attempts = std::numeric_limits<std::uint32_t>::max();
    apply_reconnect_policy(state, EngineDecision::backoff(), random);
    EXPECT_EQ(state.attempts, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace kestrune::sync::engine

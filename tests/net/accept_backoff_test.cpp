/*
 * Drives the accept backoff with time points passed in by hand, so no test has to sleep. `failed`
 * takes an errno value and a time, and answers with the delay to wait, whether to log now and how
 * many failures that log line covers; `succeeded` ends a run of failures. The tests pin two delay
 * series with different starts, 100 ms for exhausted resources and 10 ms for other errors, and a
 * log limit that outlives a success.
 */
#include "net/accept_backoff.hpp"

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune::net {
namespace {

using namespace std::chrono_literals;
using Clock = AcceptBackoff::Clock;

TEST(AcceptBackoffTest, ResourceExhaustionWaitsFrom100msDoublingToOneSecond) {
    AcceptBackoff backoff;
    const auto t0 = Clock::now();
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 7; ++i) delays.push_back(backoff.failed(EMFILE, t0 + i * 10ms).delay);
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 800ms, 1000ms, 1000ms, 1000ms}));
}

TEST(AcceptBackoffTest, EveryKindOfExhaustionCounts) {
    for (int err : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
        EXPECT_TRUE(AcceptBackoff::is_resource_exhaustion(err)) << err;
        AcceptBackoff backoff;
        EXPECT_EQ(backoff.failed(err, Clock::now()).delay, 100ms) << err;
    }
    EXPECT_FALSE(AcceptBackoff::is_resource_exhaustion(ECONNABORTED));
    EXPECT_FALSE(AcceptBackoff::is_resource_exhaustion(0));
}

TEST(AcceptBackoffTest, OtherFailuresAlsoWaitAndGrow) {
    AcceptBackoff backoff;
    const auto now = Clock::now();
    EXPECT_EQ(backoff.failed(EPROTO, now).delay, 10ms);
    EXPECT_EQ(backoff.failed(EPROTO, now).delay, 20ms);
    // A code of 0 joins the same series as EPROTO: the third failure in a row gives 40 ms.
    EXPECT_EQ(backoff.failed(0, now).delay, 40ms);
    // Ten more failures pass 80, 160, 320 and 640 ms, so the delay checked next sits at the cap.
    for (int i = 0; i < 10; ++i) backoff.failed(EPERM, now);
    EXPECT_EQ(backoff.failed(EPERM, now).delay, 1000ms);
}

TEST(AcceptBackoffTest, ASuccessStartsTheWaitsOver) {
    AcceptBackoff backoff;
    const auto now = Clock::now();
    backoff.failed(EMFILE, now);
    backoff.failed(EMFILE, now);
    backoff.failed(EPROTO, now);
    backoff.succeeded();
    EXPECT_EQ(backoff.failed(EMFILE, now).delay, 100ms);
    EXPECT_EQ(backoff.failed(EPROTO, now).delay, 10ms);
}

TEST(AcceptBackoffTest, LogsOncePerIntervalWithTheFailuresSinceTheLastLine) {
    AcceptBackoff backoff;
    const auto t0 = Clock::now();
    auto first = backoff.failed(EMFILE, t0);
    EXPECT_TRUE(first.log);
    EXPECT_EQ(first.failures, 1u);
    // A steady failure every 100 ms: nothing more until the interval has passed.
    int lines = 0;
    auto t = t0;
    for (int i = 0; i < 99; ++i) {
        t += 100ms;
        lines += backoff.failed(EMFILE, t).log ? 1 : 0;
    }
    EXPECT_EQ(lines, 0);  // t0 + 9.9 s
    auto next = backoff.failed(EMFILE, t0 + kAcceptLogInterval);
    EXPECT_TRUE(next.log);
    // The 99 silent failures plus this one; the first was already reported at t0.
    EXPECT_EQ(next.failures, 100u);
    // Successes do not reset the rate limit: a flapping condition still logs once per interval.
    backoff.succeeded();
    EXPECT_FALSE(backoff.failed(EMFILE, t0 + kAcceptLogInterval + 1s).log);
    auto later = backoff.failed(ENFILE, t0 + 2 * kAcceptLogInterval);
    EXPECT_TRUE(later.log);
    // The silent failure one second past the interval and this one; the success before them adds
    // nothing.
    EXPECT_EQ(later.failures, 2u);
}

}  // namespace
}  // namespace kestrune::net

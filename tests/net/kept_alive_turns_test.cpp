// Who gets a kept-alive turn when: the free turns first, then a lent one, then the longest waiter;
// a turn lent while someone waits goes to them at once, and the lender finds it gone; and under
// threads lending, taking back, taking and giving at once, no more run than there are turns and no
// waiter is left behind a lent turn.
#include "net/kept_alive_turns.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune::net {
namespace {

using Turns = KeptAliveTurns<int>;
using namespace std::chrono_literals;
const Turns::Clock::time_point kAt{};

TEST(KeptAliveTurnsTest, TheTurnsAreTakenThenWaitedForFirstComeFirstServed) {
    Turns turns(2);
    EXPECT_TRUE(turns.take_or_wait(1, kAt).took);
    EXPECT_TRUE(turns.try_take());
    EXPECT_FALSE(turns.try_take()) << "no third turn";
    EXPECT_FALSE(turns.wanted());

    for (int waiter : {3, 4}) {
        auto taken = turns.take_or_wait(waiter, kAt);
        EXPECT_FALSE(taken.took);
        EXPECT_TRUE(taken.queued);
        EXPECT_FALSE(taken.handed);
    }
    EXPECT_TRUE(turns.wanted());
    EXPECT_EQ(turns.give(), std::optional(3)) << "a given turn goes to the longest waiter";
    EXPECT_EQ(turns.give(), std::optional(4));
    EXPECT_FALSE(turns.wanted());
    EXPECT_EQ(turns.give(), std::nullopt) << "with nobody waiting it comes free";
    EXPECT_TRUE(turns.try_take());
}

TEST(KeptAliveTurnsTest, ALentTurnIsTakenAtOnceAndTheLenderGoesWithout) {
    Turns turns(1);
    ASSERT_TRUE(turns.try_take());
    EXPECT_EQ(turns.lend(), std::nullopt);
    EXPECT_TRUE(turns.take_back()) << "nobody took it: the lender's again";

    EXPECT_EQ(turns.lend(), std::nullopt);
    EXPECT_TRUE(turns.take_or_wait(2, kAt).took) << "a newcomer takes the lent turn without waiting";
    EXPECT_FALSE(turns.take_back()) << "the lender's turn is gone";
    EXPECT_FALSE(turns.try_take());

    EXPECT_EQ(turns.lend(), std::nullopt);
    EXPECT_TRUE(turns.try_take()) << "a thread without a turn takes a lent one too";
    EXPECT_FALSE(turns.take_back());
}

TEST(KeptAliveTurnsTest, ATurnLentWhileSomeoneWaitsGoesToTheLongestWaiter) {
    Turns turns(1);
    ASSERT_TRUE(turns.try_take());
    ASSERT_TRUE(turns.take_or_wait(2, kAt).queued);
    ASSERT_TRUE(turns.take_or_wait(3, kAt).queued);
    EXPECT_EQ(turns.lend(), std::optional(2)) << "lent while 2 waits: 2 has it";
    EXPECT_TRUE(turns.wanted()) << "3 still waits";
    EXPECT_FALSE(turns.take_back()) << "the lender handed its turn on";
    EXPECT_EQ(turns.give(), std::optional(3));
    EXPECT_FALSE(turns.wanted());
}

TEST(KeptAliveTurnsTest, WhoWaitedTooLongLeavesTheQueueInOrder) {
    Turns turns(1);
    ASSERT_TRUE(turns.try_take());
    ASSERT_TRUE(turns.take_or_wait(2, kAt).queued);
    ASSERT_TRUE(turns.take_or_wait(3, kAt + 50ms).queued);
    std::optional<Turns::Clock::time_point> next;
    EXPECT_TRUE(turns.overdue(kAt + 99ms, 100ms, next).empty());
    EXPECT_EQ(next, kAt + 100ms);
    EXPECT_EQ(turns.overdue(kAt + 100ms, 100ms, next), std::vector{2});
    EXPECT_EQ(next, kAt + 150ms);
    EXPECT_EQ(turns.overdue(kAt + 1s, 100ms, next), std::vector{3});
    EXPECT_EQ(next, std::nullopt);
    EXPECT_FALSE(turns.wanted());
    EXPECT_EQ(turns.give(), std::nullopt) << "the overdue ran without a turn: the held one comes free";
}

TEST(KeptAliveTurnsTest, ClosedTurnsHandBackTheirWaitersAndQueueNoMore) {
    Turns turns(1);
    ASSERT_TRUE(turns.try_take());
    ASSERT_TRUE(turns.take_or_wait(2, kAt).queued);
    EXPECT_EQ(turns.close(), std::deque{2});
    auto later = turns.take_or_wait(3, kAt);
    EXPECT_FALSE(later.took);
    EXPECT_FALSE(later.queued);
    EXPECT_FALSE(turns.wanted());
}

// Holders lend and take back as busy clients' threads do while others take or queue: a turn is
// never held twice, every queued waiter is served by a lend or a give, and all turns come free.
TEST(KeptAliveTurnsTest, ConcurrentLendsAndTakesNeverRunMoreThanTheTurnsNorStrandAWaiter) {
    constexpr int kTurns = 3;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    KeptAliveTurns<std::atomic<bool>*> turns(kTurns);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    auto run = [&] {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::yield();
        --running;
    };
    // A waiter runs with its turn once `mine` says so: taken at once, or handed by another thread.
    auto hand = [](std::optional<std::atomic<bool>*> waiter) {
        if (waiter) (*waiter)->store(true);
    };
    // Bounded: a stranded waiter fails the test instead of hanging it.
    auto handed_in_time = [](const std::atomic<bool>& mine) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!mine.load()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    };
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::atomic<bool> mine{false};
            for (int round = 0; round < kRounds; ++round) {
                mine = false;
                auto taken = turns.take_or_wait(&mine, kAt);
                ASSERT_TRUE(taken.took || taken.queued);
                if (taken.took) mine = true;
                hand(taken.handed);
                // A waiter is served by another thread's lend or give, never by its own.
                ASSERT_TRUE(handed_in_time(mine)) << "a waiter was stranded";
                run();
                if (auto handed = turns.lend()) {
                    hand(handed);
                    continue;
                }
                if (!turns.take_back()) continue;
                run();
                hand(turns.give());
            }
        });
    }
    threads.clear();
    EXPECT_LE(most.load(), kTurns);
    for (int i = 0; i < kTurns; ++i) EXPECT_TRUE(turns.try_take()) << "every turn came free";
    EXPECT_FALSE(turns.try_take());
}

}  // namespace
}  // namespace kestrune::net

// The broadcast ring: fan-out to every subscriber, per-subscriber lag, no storage without
// subscribers, and the end once every sender is gone.
#include <future>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "core/broadcast.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::core {
namespace broadcast_ring_test {

using namespace std::chrono_literals;
using Receiver = BroadcastReceiver<int>;

// With the default wait of zero the deadline is already reached, so the call gives what is there
// now or reports Timeout.
Receiver::Received next(Receiver& receiver, std::chrono::milliseconds wait = 0ms) {
    return receiver.receive_until(std::chrono::steady_clock::now() + wait);
}

int value_of(const Receiver::Received& received) {
    EXPECT_TRUE(std::holds_alternative<int>(received));
    // EXPECT_TRUE does not leave the function, so a result without a value must not reach
    // std::get, which would throw. The -1 is sent by no test here, so the caller's comparison
    // fails as well.
    return std::holds_alternative<int>(received) ? std::get<int>(received) : -1;
}

TEST(BroadcastRing, EverySubscriberSeesEveryValueSentAfterItSubscribed) {
    auto sender = make_broadcast<int>(4);
    auto early = sender.subscribe();
    ASSERT_TRUE(sender.send(1));
    auto late = sender.subscribe();
    ASSERT_TRUE(sender.send(2));

    EXPECT_EQ(value_of(next(early)), 1);
    EXPECT_EQ(value_of(next(early)), 2);
    // The late subscriber starts at 2, because 1 was sent before it joined, and then has nothing
    // more to read.
    EXPECT_EQ(value_of(next(late)), 2);
    EXPECT_EQ(std::get<BroadcastEnd>(next(late)), BroadcastEnd::Timeout);
}

TEST(BroadcastRing, SendWithoutSubscribersStoresNothing) {
    auto sender = make_broadcast<int>(4);
    EXPECT_EQ(sender.receiver_count(), 0u);
    // The result tells whether anybody was subscribed, so false is the expected answer here and
    // not an error.
    EXPECT_FALSE(sender.send(1));
    {
        // The block limits the receiver's life: its destructor has to bring the count back to 0.
        auto receiver = sender.subscribe();
        EXPECT_EQ(sender.receiver_count(), 1u);
        EXPECT_TRUE(sender.send(2));
        EXPECT_EQ(value_of(next(receiver)), 2);
    }
    // The receiver is gone again: nobody to send to.
    EXPECT_EQ(sender.receiver_count(), 0u);
    EXPECT_FALSE(sender.send(3));
}

TEST(BroadcastRing, SlowSubscriberIsToldHowManyItMissedThenGetsTheOldestHeld) {
    // Room for three values, so after five sends the ring holds 3, 4 and 5. The slow reader has
    // lost 1 and 2, hence 5 - 3 = 2 missed.
    auto sender = make_broadcast<int>(3);
    auto slow = sender.subscribe();
    auto fast = sender.subscribe();
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(sender.send(i));
        EXPECT_EQ(value_of(next(fast)), i);  // a reader that keeps up never lags
    }
    // The lag is a result of its own and takes no value with it: the next read continues with 3,
    // the oldest one held.
    const auto lagged = next(slow);
    ASSERT_TRUE(std::holds_alternative<Lagged>(lagged));
    EXPECT_EQ(std::get<Lagged>(lagged).missed, 2u);
    EXPECT_EQ(value_of(next(slow)), 3);
    EXPECT_EQ(value_of(next(slow)), 4);
    EXPECT_EQ(value_of(next(slow)), 5);
}

TEST(BroadcastRing, ReceiversDrainThenSeeTheEndWhenTheLastSenderGoes) {
    // Both senders are on the heap so that reset can end each one at a chosen point, in the middle
    // of the test.
    auto sender = std::make_unique<BroadcastSender<int>>(make_broadcast<int>(4));
    auto copy = std::make_unique<BroadcastSender<int>>(*sender);
    auto receiver = sender->subscribe();
    ASSERT_TRUE(copy->send(7));
    sender.reset();
    EXPECT_EQ(value_of(next(receiver)), 7);
    EXPECT_EQ(std::get<BroadcastEnd>(next(receiver)), BroadcastEnd::Timeout);  // a copy still lives
    ASSERT_TRUE(copy->send(8));
    copy.reset();
    // The 8 was sent before the last sender went, so it is delivered first and Closed comes only
    // once nothing is left.
    EXPECT_EQ(value_of(next(receiver)), 8);
    EXPECT_EQ(std::get<BroadcastEnd>(next(receiver)), BroadcastEnd::Closed);
}

TEST(BroadcastRing, WaitingReceiverWakesForAValueFromAnotherThreadOrAStop) {
    auto sender = make_broadcast<std::string>(4);
    auto receiver = sender.subscribe();
    // Taken on the test's own thread, since that is the one that will sleep in receive_until while
    // the helper threads watch it.
    const pid_t receiving = testing::kernel_thread_id();
    std::thread producer([&] {
        testing::eventually_waits(receiving);  // the value comes while the receiver sleeps
        sender.send("late");
    });
    const auto got = receiver.receive_until(std::chrono::steady_clock::now() + 30s);
    // Joined before the assertion, because ASSERT_TRUE returns from the test on failure and
    // destroying a joinable std::thread ends the whole process.
    producer.join();
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), "late");

    std::stop_source stop;
    std::thread stopper([&] {
        testing::eventually_waits(receiving);
        stop.request_stop();
    });
    // The sender is still alive and no value is queued, so neither Closed nor a value can end this
    // wait. The 30 s only bound a failing run.
    const auto stopped = receiver.receive_until(std::chrono::steady_clock::now() + 30s, stop.get_token());
    stopper.join();
    EXPECT_EQ(std::get<BroadcastEnd>(stopped), BroadcastEnd::Stopped);
}

}  // namespace broadcast_ring_test
}  // namespace kestrune::core

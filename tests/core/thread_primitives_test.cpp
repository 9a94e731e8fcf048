// Channels, the single-value watch channel, the first-come mutex and the blocking pool.
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/blocking_pool.hpp"
#include "core/channel.hpp"
#include "core/fifo_mutex.hpp"
#include "core/watch_channel.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::core {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::eventually_waits;
using testing::kernel_thread_id;

// A thread that announces its kernel id before it runs `work`.
class ObservedThread {
public:
    template <typename F>
    explicit ObservedThread(F work)
        : thread_([this, work = std::move(work)]() mutable {
              id_.set_value(kernel_thread_id());
              work();
          }),
          tid_(id_.get_future().get()) {}
    ~ObservedThread() {
        if (thread_.joinable()) thread_.join();
    }
    pid_t tid() const { return tid_; }
    void join() { thread_.join(); }

private:
    std::promise<pid_t> id_;
    std::thread thread_;
    pid_t tid_;
};

TEST(Channel, BoundedSendWaitsForRoomAndKeepsOrder) {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_EQ(tx.try_send(1), TrySend::Sent);
    EXPECT_EQ(tx.try_send(2), TrySend::Sent);
    EXPECT_EQ(tx.try_send(3), TrySend::Full);
    std::atomic<bool> sent{false};
    ObservedThread producer([&, tx = tx]() mutable {
        tx.send(3);
        sent = true;
    });
    ASSERT_TRUE(eventually_waits(producer.tid()));
    EXPECT_FALSE(sent.load());  // full: the sender sleeps until there is room
    EXPECT_EQ(rx.receive(), 1);
    producer.join();
    EXPECT_EQ(rx.receive(), 2);
    EXPECT_EQ(rx.receive(), 3);
    EXPECT_EQ(rx.peak_size(), 2u);
}

TEST(Channel, ABulkSenderLeavesRoomForTheOthers) {
    auto [tx, rx] = make_channel<int>(16);
    std::atomic<int> bulk_sent{0};
    ObservedThread bulk([&, tx = tx]() mutable {
        for (int i = 0; i < 100; ++i) {
            if (!tx.send_below(i, 4, {})) return;
            ++bulk_sent;
        }
    });
    // Asleep with four values queued: it holds back there, well below the channel's room.
    ASSERT_TRUE(eventually([&] { return bulk_sent.load() == 4 && testing::sleeps_in_futex(bulk.tid()); }));
    EXPECT_EQ(bulk_sent.load(), 4);
    // Another sender finds room at once and waits behind at most 4 of the bulk sender's values.
    EXPECT_EQ(tx.try_send(-1), TrySend::Sent);
    std::vector<int> received;
    while (received.size() < 101) received.push_back(*rx.receive());
    EXPECT_EQ(std::find(received.begin(), received.end(), -1) - received.begin(), 4);
    received.erase(received.begin() + 4);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(received[i], i);
    EXPECT_LE(rx.peak_size(), 5u);

    // A stop ends a bulk sender waiting for room.
    auto [tx2, rx2] = make_channel<int>(16);
    ASSERT_EQ(tx2.try_send(0), TrySend::Sent);
    std::stop_source stop;
    std::atomic<bool> returned{false}, sent{true};
    ObservedThread waiting([&, tx2 = tx2]() mutable {
        sent = tx2.send_below(1, 1, stop.get_token());
        returned = true;
    });
    ASSERT_TRUE(eventually_waits(waiting.tid()));
    EXPECT_FALSE(returned.load());
    stop.request_stop();
    waiting.join();
    EXPECT_FALSE(sent.load());
    EXPECT_EQ(rx2.size(), 1u);
}

TEST(Channel, EndsWhenSendersAreGoneAndRefusesWhenReceiverIsGone) {
    auto [tx, rx] = make_unbounded_channel<std::string>();
    for (int i = 0; i < 1000; ++i) tx.send(std::to_string(i));  // never waits
    {
        auto dropped = std::move(tx);
    }
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(rx.receive(), std::to_string(i));
    EXPECT_EQ(rx.receive(), std::nullopt);

    auto [tx2, rx2] = make_channel<int>(1);
    rx2.close();
    EXPECT_FALSE(tx2.send(1));
    EXPECT_EQ(tx2.try_send(1), TrySend::Closed);
    EXPECT_TRUE(tx2.is_closed());
}

TEST(Channel, ReceiveUntilReportsTimeoutStopAndClose) {
    auto [tx, rx] = make_unbounded_channel<int>();
    EXPECT_EQ(std::get<ReceiveEnd>(rx.receive_until(std::chrono::steady_clock::now() + 10ms)), ReceiveEnd::Timeout);
    std::stop_source stop;
    const pid_t receiver = kernel_thread_id();
    std::thread stopper([&] {
        // The stop comes while the receiver sleeps in its wait, not before it.
        if (eventually_waits(receiver)) stop.request_stop();
    });
    EXPECT_EQ(std::get<ReceiveEnd>(rx.receive_until(std::chrono::steady_clock::now() + 10s, stop.get_token())),
              ReceiveEnd::Stopped);
    stopper.join();
    tx.send(7);
    EXPECT_EQ(std::get<int>(rx.receive_until(std::chrono::steady_clock::now() + 10ms)), 7);
    {
        auto dropped = std::move(tx);
    }
    EXPECT_EQ(std::get<ReceiveEnd>(rx.receive_until(std::chrono::steady_clock::now() + 10s)), ReceiveEnd::Closed);
}

TEST(WatchChannel, VersionMovesOnEverySendAndTheLastValueOutlivesTheSender) {
    std::optional<WatchReceiver<std::vector<std::string>>> rx;
    {
        WatchSender<std::vector<std::string>> tx({"a"});
        rx = tx.subscribe();
        const auto before = rx->borrow();
        EXPECT_EQ(*before.value, std::vector<std::string>{"a"});
        auto old = tx.send_replace(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a"}));
        EXPECT_EQ(*old, std::vector<std::string>{"a"});
        EXPECT_EQ(rx->version(), before.version + 1);  // equal values still move the version
        tx.send({"b"});
        EXPECT_FALSE(rx->closed());
    }
    EXPECT_TRUE(rx->closed());
    EXPECT_EQ(*rx->borrow().value, std::vector<std::string>{"b"});
}

TEST(FifoMutex, WaitersAreServedInTheOrderTheyAsked) {
    FifoMutex<std::vector<int>> mutex;
    std::optional<ObservedThread> first, second;
    {
        auto held = mutex.lock();
        held->push_back(0);
        // Each waiter is asleep on the lock before the next one asks.
        first.emplace([&] { mutex.lock()->push_back(1); });
        ASSERT_TRUE(eventually_waits(first->tid()));
        second.emplace([&] { mutex.lock()->push_back(2); });
        ASSERT_TRUE(eventually_waits(second->tid()));
    }
    first->join();
    second->join();
    EXPECT_EQ(*mutex.lock(), (std::vector<int>{0, 1, 2}));
}

TEST(BlockingPool, RunsWorkOnAtMostItsThreadsAndIdleThreadsEnd) {
    BlockingPool pool(2, 50ms);
    std::atomic<int> running{0}, peak{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::future<int>> results;
    for (int i = 0; i < 6; ++i) {
        results.push_back(pool.spawn([&, i] {
            const int now = ++running;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
            released.wait();
            --running;
            return i * i;
        }));
    }
    // Two pieces of work hold both threads; the other four wait for one of them.
    ASSERT_TRUE(eventually([&] { return running.load() == 2; }));
    EXPECT_EQ(pool.thread_count(), 2u);
    release.set_value();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i].get(), i * i);
    EXPECT_EQ(peak.load(), 2);
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0u; }));  // idle past 50 ms: gone
    EXPECT_EQ(pool.spawn([] { return 42; }).get(), 42);  // a new thread starts on demand
}

}  // namespace
}  // namespace kestrune::core

// Channels, the single-value watch channel, the async mutex and the blocking pool.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/async_mutex.hpp"
#include "core/blocking_pool.hpp"
#include "core/channel.hpp"
#include "core/watch_channel.hpp"

namespace kestrune::core {
namespace {

using namespace std::chrono_literals;

// Runs posted work on a thread of its own, one item after another, like a one-worker runtime.
class ThreadExecutor {
public:
    // The wait in run watches this token, so a stop request also wakes a worker that sleeps on an
    // empty queue.
    ThreadExecutor() : worker_([this](std::stop_token stop) { run(stop); }) {}
    ~ThreadExecutor() {
        worker_.request_stop();
        cv_.notify_all();
    }
    Executor executor() {
        // The returned function keeps a pointer to this object, so the object must outlive every
        // copy handed out.
        return [this](std::function<void()> work) {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
            cv_.notify_all();
        };
    }

private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            // Returns when work is there or when a stop is requested. After a stop the queue may
            // be empty, which is why the inner loop tests it again before taking the front item.
            cv_.wait(lock, stop, [&] { return !work_.empty(); });
            while (!work_.empty()) {
                auto work = std::move(work_.front());
                work_.pop_front();
                // Work runs without the lock, so an item can post more work through the executor
                // without deadlocking on this non-recursive mutex. Items posted meanwhile are
                // picked up by the same inner loop.
                lock.unlock();
                work();
                lock.lock();
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable_any cv_;
    std::deque<std::function<void()>> work_;
    // Declared last on purpose: the thread starts once the mutex, condition variable and queue
    // exist, and it is joined before they are destroyed.
    std::jthread worker_;
};

TEST(Channel, BoundedSendWaitsForRoomAndKeepsOrder) {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_EQ(tx.try_send(1), TrySend::Sent);
    EXPECT_EQ(tx.try_send(2), TrySend::Sent);
    EXPECT_EQ(tx.try_send(3), TrySend::Full);
    std::atomic<bool> sent{false};
    // The thread gets its own copy of the sender, while the outer one stays alive in the test.
    std::thread producer([&, tx = tx]() mutable {
        tx.send(3);
        sent = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sent.load());  // full: the sender waits
    EXPECT_EQ(rx.receive(), 1);
    // Joining here shows that taking a single value was enough to let the waiting send finish. The
    // 3 then stands behind the 2 that was already queued.
    producer.join();
    EXPECT_EQ(rx.receive(), 2);
    EXPECT_EQ(rx.receive(), 3);
    // Three values passed through, but never more than two were held at once.
    EXPECT_EQ(rx.peak_size(), 2u);
}

TEST(Channel, ABulkSenderLeavesRoomForTheOthers) {
    auto [tx, rx] = make_channel<int>(16);
    std::atomic<int> bulk_sent{0};
    // The jthread asks for a stop and joins when it is destroyed, so an assertion that returns
    // early does not leave the sender waiting for room forever.
    std::jthread bulk([&, tx = tx](std::stop_token stop) mutable {
        for (int i = 0; i < 100; ++i) {
            // The limit of 4 is far below the channel's capacity of 16, so the sender stops for
            // its own limit and not for a full channel.
            if (!tx.send_below(i, 4, stop)) return;
            ++bulk_sent;
        }
    });
    ASSERT_TRUE([&] {
        // Polls for about a second at most (500 rounds of 2 ms), and ends as soon as four values
        // are counted.
        for (int i = 0; i < 500 && bulk_sent.load() < 4; ++i) std::this_thread::sleep_for(2ms);
        return bulk_sent.load() == 4;
    }());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(bulk_sent.load(), 4);  // holds back at 4 queued values
    // Another sender finds room at once and waits behind at most 4 of the bulk sender's values.
    EXPECT_EQ(tx.try_send(-1), TrySend::Sent);
    std::vector<int> received;
    while (received.size() < 101) received.push_back(*rx.receive());
    // The queue was 0, 1, 2, 3, -1 before the first receive. The bulk sender may add 4 only when
    // fewer than 4 values are left, so it lands behind -1, which keeps index 4.
    EXPECT_EQ(std::find(received.begin(), received.end(), -1) - received.begin(), 4);
    received.erase(received.begin() + 4);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(received[i], i);
    // Four bulk values plus the one from the other sender make 5, the most the queue should ever
    // hold.
    EXPECT_LE(rx.peak_size(), 5u);

    // A stop ends a bulk sender waiting for room.
    auto [tx2, rx2] = make_channel<int>(16);
    // One queued value already reaches the limit of 1 used below, so that sender waits although 15
    // places are free.
    ASSERT_EQ(tx2.try_send(0), TrySend::Sent);
    std::stop_source stop;
    // Starts as true, so the false expected at the end can only come from what send_below
    // returned.
    std::atomic<bool> returned{false}, sent{true};
    std::thread waiting([&, tx2 = tx2]() mutable {
        sent = tx2.send_below(1, 1, stop.get_token());
        returned = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned.load());
    stop.request_stop();
    waiting.join();
    EXPECT_FALSE(sent.load());
    // Only the first 0 is queued: the send that was stopped left nothing behind.
    EXPECT_EQ(rx2.size(), 1u);
}

TEST(Channel, EndsWhenSendersAreGoneAndRefusesWhenReceiverIsGone) {
    auto [tx, rx] = make_unbounded_channel<std::string>();
    for (int i = 0; i < 1000; ++i) tx.send(std::to_string(i));  // never waits
    {
        // Moving the sender into this block destroys it at the closing brace, so the channel has
        // no sender left while its 1000 values are still queued. They must all come out before the
        // empty result.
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
    // std::get throws if the variant holds a value instead of an end reason, so an unexpected
    // value fails the test too.
    EXPECT_EQ(std::get<ReceiveEnd>(rx.receive_until(std::chrono::steady_clock::now() + 10ms)), ReceiveEnd::Timeout);
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(10ms);
        stop.request_stop();
    });
    // The deadline lies far behind the 10 ms stop, so this wait ends by the stop and not by its
    // timeout.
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

TEST(Channel, AsyncReceiveRunsThroughTheExecutorWithValuesThenTheEnd) {
    ThreadExecutor runner;
    auto [tx, rx] = make_unbounded_channel<int>();
    std::promise<std::optional<int>> first, second;
    // Registered while the channel is empty, so the callback can run only after the send below. It
    // serves one value, and the next result needs a new call.
    rx.receive_async(runner.executor(), [&](std::optional<int> v) { first.set_value(v); });
    tx.send(5);
    EXPECT_EQ(first.get_future().get(), 5);
    rx.receive_async(runner.executor(), [&](std::optional<int> v) { second.set_value(v); });
    {
        auto dropped = std::move(tx);
    }
    // With the last sender gone, the pending callback is still run, with an empty optional,
    // instead of being dropped.
    EXPECT_EQ(second.get_future().get(), std::nullopt);
}

TEST(WatchChannel, VersionMovesOnEverySendAndTheLastValueOutlivesTheSender) {
    // Lives outside the block so that it can still be read after the sender has been destroyed;
    // the optional lets it be filled in later.
    std::optional<WatchReceiver<std::vector<std::string>>> rx;
    {
        WatchSender<std::vector<std::string>> tx({"a"});
        rx = tx.subscribe();
        const auto before = rx->borrow();
        EXPECT_EQ(*before.value, std::vector<std::string>{"a"});
        // Hands over a ready shared pointer and gets the replaced value back, here the initial
        // one.
        auto old = tx.send_replace(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a"}));
        EXPECT_EQ(*old, std::vector<std::string>{"a"});
        EXPECT_EQ(rx->version(), before.version + 1);  // equal values still move the version
        tx.send({"b"});
        EXPECT_FALSE(rx->closed());
    }
    EXPECT_TRUE(rx->closed());
    EXPECT_EQ(*rx->borrow().value, std::vector<std::string>{"b"});
}

TEST(AsyncMutex, WaitersAreServedInOrderBlockingOrThroughTheExecutor) {
    ThreadExecutor runner;
    AsyncMutex<std::vector<int>> mutex;
    std::promise<void> done;
    {
        auto held = mutex.lock();
        held->push_back(1);
        // Returns at once although this thread holds the lock itself; a blocking call here would
        // never end. The guard arrives later on the runner's thread, and the lock is released when
        // the callback is done with it.
        mutex.lock_async(runner.executor(), [&](AsyncMutex<std::vector<int>>::Guard guard) {
            guard->push_back(2);
        });
        std::thread blocked([&] {
            std::this_thread::sleep_for(20ms);  // queued after the continuation
            auto guard = mutex.lock();
            guard->push_back(3);
            done.set_value();
        });
        blocked.detach();
        // Keeps the lock for 40 ms, so the thread that asks after 20 ms is queued as well before
        // the block's end releases it.
        std::this_thread::sleep_for(40ms);
    }
    done.get_future().get();
    EXPECT_EQ(*mutex.lock(), (std::vector<int>{1, 2, 3}));
}

TEST(BlockingPool, RunsWorkOnAtMostItsThreadsAndIdleThreadsEnd) {
    BlockingPool pool(2, 50ms);
    std::atomic<int> running{0}, peak{0};
    std::vector<std::future<int>> results;
    for (int i = 0; i < 6; ++i) {
        // i is copied because the loop changes it before the work may run; the counters are shared
        // by reference.
        results.push_back(pool.spawn([&, i] {
            const int now = ++running;
            int seen = peak.load();
            // Raises peak to now without losing a higher value from another thread. A failed
            // exchange reloads seen, so with now = 1 and a peak that has just become 2 the loop
            // ends and leaves the 2.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
            std::this_thread::sleep_for(10ms);
            --running;
            return i * i;
        }));
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i].get(), i * i);
    EXPECT_LE(peak.load(), 2);
    // Four times the 50 ms idle limit, so both threads have had time to end.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pool.thread_count(), 0u);
    EXPECT_EQ(pool.spawn([] { return 42; }).get(), 42);  // a new thread starts on demand
}

}  // namespace
}  // namespace kestrune::core

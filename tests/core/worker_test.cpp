// Background workers: periodic ticks, stopping, and the set the exit teardown stops.
#include "core/worker.hpp"

#include "core/owed_work.hpp"
#include "core/thread.hpp"
#include "support/eventually.hpp"
#include "support/panic_recorder.hpp"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

namespace kestrune::core {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

TEST(WorkerTest, TicksRunOnANamedThreadUntilStoppedAndNeverOverlap) {
    WorkerSet workers;
    std::atomic<int> ticks = 0;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    std::string thread_name;
    std::mutex name_mutex;
    auto worker = Worker::every(workers, "kestrune-ticker", 1ms, [&] {
        if (running.fetch_add(1) != 0) overlapped = true;
        {
            char name[16] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            std::lock_guard lock(name_mutex);
            thread_name = name;
        }
        std::this_thread::sleep_for(2ms);  // the worker's tick takes a while
        ++ticks;
        running.fetch_sub(1);
    });
    ASSERT_TRUE(worker.has_value());
    EXPECT_TRUE(eventually([&] { return ticks.load() >= 5; }));
    const auto report = workers.stop_all(5s);
    EXPECT_EQ(report.stopped, std::vector<std::string>{"kestrune-ticker"});
    const int after_stop = ticks.load();
    std::this_thread::sleep_for(30ms);  // time for a tick that must not come
    EXPECT_EQ(ticks.load(), after_stop);
    EXPECT_FALSE(overlapped.load());
    std::lock_guard lock(name_mutex);
    EXPECT_EQ(thread_name, "kestrune-ticker");
}

TEST(WorkerTest, StoppingEndsALongWaitAtOnceWithoutATick) {
    WorkerSet workers;
    std::atomic<int> ticks = 0;
    auto worker = Worker::every(workers, "kestrune-slow", 1h, [&] { ++ticks; });
    ASSERT_TRUE(worker.has_value());
    const auto started = std::chrono::steady_clock::now();
    const auto report = workers.stop_all(10s);
    EXPECT_EQ(report.stopped.size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(ticks.load(), 0);
}

TEST(WorkerTest, AWorkerStartedAfterTheSetStoppedIsStoppedAtItsStart) {
    WorkerSet workers;
    workers.stop_all(1s);
    std::atomic<int> ticks = 0;
    auto late = Worker::every(workers, "kestrune-late", 1ms, [&] { ++ticks; });
    ASSERT_TRUE(late.has_value());
    EXPECT_TRUE((*late)->wait_finished(5s));
    EXPECT_EQ(ticks.load(), 0);
    EXPECT_TRUE(workers.names().empty());
}

TEST(WorkerTest, SleepEndsEarlyOnlyWhenStopped) {
    // On the heap: GCC 12 at -Og warns wrongly about a stop_source built on the stack here.
    auto source = std::make_unique<std::stop_source>();
    EXPECT_TRUE(sleep_unless_stopped(source->get_token(), 1ms));
    source->request_stop();
    EXPECT_FALSE(sleep_unless_stopped(source->get_token(), 1h));
}

TEST(WorkerTest, AWorkerWhoseLoopPanickedCountsAsStopped) {
    testing::PanicRecorder recorder;
    WorkerSet workers;
    std::atomic<bool> panicked = false;
    ASSERT_TRUE(Worker::start(workers, "kestrune-faulty", [&](std::stop_token) {
        panicked = true;
        panic("loop gave up");
    }));
    ASSERT_TRUE(eventually([&] { return panicked.load(); }));
    const auto report = workers.stop_all(5s);
    EXPECT_EQ(report.stopped, std::vector<std::string>{"kestrune-faulty"});
    EXPECT_TRUE(report.still_running.empty());
}

// A chain of short-lived workers (one per child process) must not grow the set without end; a
// lasting worker that has finished is still named at exit.
TEST(WorkerTest, AFinishedTransientWorkerIsForgottenWhenTheNextOneStarts) {
    WorkerSet workers;
    auto once = Worker::start(workers, "kestrune-once", [](std::stop_token) {});
    ASSERT_TRUE(once.has_value());
    for (int i = 0; i < 3; ++i) {
        auto link = Worker::start_transient(workers, "kestrune-link", [](std::stop_token) {});
        ASSERT_TRUE(link.has_value());
        ASSERT_TRUE((*link)->wait_finished(5s));
    }
    auto running = Worker::start_transient(workers, "kestrune-link", [](std::stop_token stop) {
        while (sleep_unless_stopped(stop, 1h)) {
        }
    });
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(workers.names(), (std::vector<std::string>{"kestrune-once", "kestrune-link"}));
    // One still running is stopped and named like any other.
    const auto report = workers.stop_all(5s);
    EXPECT_EQ(report.stopped, (std::vector<std::string>{"kestrune-once", "kestrune-link"}));
}

// A writer with a window takes the requests of a burst together once the window has passed (or
// its stop cut it short), so a stream of writes costs one batch a window and the batch holds the
// burst's last request.
TEST(OwedWorkTest, AWindowGathersABurstIntoOneBatchHoldingItsLastRequest) {
    using Owed = std::vector<int>;
    struct Case {
        std::chrono::milliseconds window;
        bool stopped_before_it_passes;
    };
    for (const Case& c : {Case{1h, true}, Case{1s, false}}) {
        SCOPED_TRACE(c.window.count());
        WorkerSet workers;
        auto work = std::make_shared<OwedWork<Owed>>();
        std::mutex mutex;
        std::vector<Owed> batches;
        const auto write = [&](const Owed& owed) {
            std::lock_guard lock(mutex);
            if (!owed.empty()) batches.push_back(owed);
        };
        ASSERT_TRUE(start_owed_work_writer<Owed>(workers, "kestrune-owed", work, write, c.window));
        const auto taken = [&] {
            std::lock_guard lock(mutex);
            return !batches.empty();
        };
        const auto request = [&](int value) { ASSERT_TRUE(work->note([&](Owed& owed) { owed.push_back(value); })); };
        request(1);
        if (c.stopped_before_it_passes) {
            // The first request alone is not taken while its window is open.
            for (auto until = std::chrono::steady_clock::now() + 200ms; std::chrono::steady_clock::now() < until;) {
                ASSERT_FALSE(taken()) << "taken before its window passed";
                std::this_thread::yield();
            }
        }
        request(2);
        request(3);
        if (!c.stopped_before_it_passes) {
            ASSERT_TRUE(eventually(taken)) << "the window passes without a stop";
        }
        workers.stop_all(5s);
        std::lock_guard lock(mutex);
        EXPECT_EQ(batches, std::vector<Owed>{Owed({1, 2, 3})});
    }
}

}  // namespace
}  // namespace kestrune::core

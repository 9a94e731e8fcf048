/*
 * Drives the runtime from the test thread and watches its workers through counters that the tasks
 * bump. Work goes in directly, after a delay or at an interval, and the scheduling calls hand back
 * a callable that cancels. What must happen is polled for with a time limit, while what must not
 * happen is checked after a sleep that outlasts the task's due time.
 */
#include "net/runtime.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

namespace kestrune::net {
namespace {

using namespace std::chrono_literals;

using kestrune::testing::eventually;

TEST(RuntimeTest, WorkersAreNamedAndRunPostedWork) {
    Runtime runtime(3);
    std::mutex mutex;
    std::set<std::string> names;
    std::atomic<int> done{0};
    for (int i = 0; i < 30; ++i) {
        runtime.post([&] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(mutex);
            names.insert(name);
            // Counted after the insert and under the same lock, so once 30 is read the names are
            // complete and the loop below needs no lock.
            ++done;
        });
    }
    ASSERT_TRUE(eventually([&] { return done.load() == 30; }));
    for (const auto& name : names) EXPECT_TRUE(name.starts_with("kestrune-rt-")) << name;
}

TEST(RuntimeTest, CancelledTasksDoNotRun) {
    Runtime runtime(2);
    std::atomic<int> once{0};
    std::atomic<int> cancelled{0};
    runtime.schedule_once(10ms, [&] { ++once; });
    auto cancel = runtime.schedule_once(50ms, [&] { ++cancelled; });
    cancel();
    cancel();
    ASSERT_TRUE(eventually([&] { return once.load() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(cancelled.load(), 0);
}

TEST(RuntimeTest, RepeatingTaskRunsUntilCancelled) {
    Runtime runtime(2);
    std::atomic<int> runs{0};
    auto cancel = runtime.schedule_repeating(1ms, 5ms, [&] { ++runs; });
    ASSERT_TRUE(eventually([&] { return runs.load() >= 3; }));
    cancel();
    // Lets a run that began before the cancel finish, so the count read next is final.
    std::this_thread::sleep_for(20ms);
    const int settled = runs.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs.load(), settled);
}

TEST(RuntimeTest, ThrowingTaskDoesNotStopTheRuntime) {
    // With a single worker, no other thread could run the second task if the throw ended this one.
    Runtime runtime(1);
    std::atomic<bool> after{false};
    runtime.post([] { throw std::runtime_error("boom"); });
    runtime.post([&] { after = true; });
    EXPECT_TRUE(eventually([&] { return after.load(); }));
}

TEST(RuntimeTest, StopIsIdempotentAndCancelAfterStopIsHarmless) {
    auto runtime = std::make_unique<Runtime>(2);
    auto cancel = runtime->schedule_repeating(1h, 1h, [] {});
    runtime->stop();
    runtime->stop();
    cancel();
    runtime.reset();
    // The callable outlives the runtime here, so it must cope with the runtime being gone.
    cancel();
}

}  // namespace
}  // namespace kestrune::net

// The sync engine registry: one engine per project even when two starts race, stopped engines
// reaped, a failed launch leaving nothing behind.
#include <atomic>
#include <barrier>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "sync/engine_registry.hpp"

namespace kestrune::sync {
namespace {

// Drives the engine registry with fake engines whose end is a shared flag. `counting_launch`
// builds the launch callback that the registry runs when it decides to start, and its counter
// tells how often that happened. A test therefore checks both the returned `EngineStart` and the
// number of launches. Setting the flag from outside plays an engine that ended by itself.
struct TestEngine : EngineHandle {
    explicit TestEngine(std::shared_ptr<std::atomic<bool>> flag) : ended(std::move(flag)) {}
    bool stopped() const override { return ended->load(); }
    void stop_and_join() override { ended->store(true); }
    // Shared because the registry owns the engine through a `unique_ptr`; the test keeps its own
    // reference to end the engine or watch it.
    std::shared_ptr<std::atomic<bool>> ended;
};

// The counter is captured by reference and must outlive the launch. The default flag starts out
// false, so each call without a flag gives an engine that runs on independently of the others.
EngineRegistry::Launch counting_launch(std::atomic<int>& launches,
                                       std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>()) {
    return [&launches, ended]() -> Result<std::unique_ptr<EngineHandle>> {
        ++launches;
        // Widen the window in which a second start would slip in if check and register were apart.
        std::this_thread::yield();
        return std::make_unique<TestEngine>(ended);
    };
}

TEST(EngineRegistry, TwoConcurrentStartsRunOneEngine) {
    // A race may go unnoticed in a single run, so it is repeated, each round with a fresh registry
    // and counter.
    for (int round = 0; round < 50; ++round) {
        EngineRegistry registry;
        std::atomic<int> launches{0};
        // Holds both threads until the second arrives, so that neither start is over before the
        // other thread is up.
        std::barrier together(2);
        // Both slots begin with the same value, so the inequality below can only come from what
        // the threads wrote.
        Result<EngineStart> outcomes[2] = {EngineStart::Started, EngineStart::Started};
        std::thread racers[2];
        for (int i = 0; i < 2; ++i) {
            racers[i] = std::thread([&, i] {
                together.arrive_and_wait();
                outcomes[i] = registry.start_engine("P", counting_launch(launches));
            });
        }
        for (auto& racer : racers) racer.join();
        ASSERT_TRUE(outcomes[0] && outcomes[1]);
        EXPECT_EQ(launches.load(), 1);
        EXPECT_NE(*outcomes[0], *outcomes[1]);  // one Started, one AlreadyRunning
        EXPECT_TRUE(registry.engine_running("P"));
    }
}

TEST(EngineRegistry, AStoppedEngineIsReapedAndReplaced) {
    EngineRegistry registry;
    std::atomic<int> launches{0};
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ASSERT_EQ(registry.start_engine("P", counting_launch(launches, ended)), EngineStart::Started);
    EXPECT_EQ(registry.start_engine("P", counting_launch(launches)), EngineStart::AlreadyRunning);
    // Reaping a live engine is refused and leaves it registered.
    EXPECT_FALSE(registry.reap_stopped_engine("P"));

    ended->store(true);
    EXPECT_FALSE(registry.engine_running("P"));
    // No explicit reap is needed first: starting over a stopped engine replaces it.
    EXPECT_EQ(registry.start_engine("P", counting_launch(launches)), EngineStart::Started);
    EXPECT_TRUE(registry.engine_running("P"));
    // One launch for the first start and one for the replacement; the `AlreadyRunning` attempt in
    // between never ran its callback.
    EXPECT_EQ(launches.load(), 2);
    EXPECT_FALSE(registry.engine_running("other"));
}

TEST(EngineRegistry, AFailedLaunchRegistersNothing) {
    EngineRegistry registry;
    auto refused = registry.start_engine("P", []() -> Result<std::unique_ptr<EngineHandle>> {
        return fail(AppError::unavailable("no thread"));
    });
    ASSERT_FALSE(refused);
    EXPECT_FALSE(registry.engine_running("P"));
    std::atomic<int> launches{0};
    // A leftover entry from the refused launch would answer `AlreadyRunning` here.
    EXPECT_EQ(registry.start_engine("P", counting_launch(launches)), EngineStart::Started);
}

}  // namespace
}  // namespace kestrune::sync

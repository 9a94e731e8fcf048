// The sync engine registry: one engine per project even when two starts race, stopped engines
// reaped, a failed launch leaving nothing behind; taking, renaming, waking and stopping reach the
// right handles.
#include <atomic>
#include <barrier>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sync/engine_registry.hpp"

namespace kestrune::sync {
namespace {

struct TestEngine : EngineHandle {
    explicit TestEngine(std::shared_ptr<std::atomic<bool>> flag) : ended(std::move(flag)) {}
    bool stopped() const override { return ended->load(); }
    void request_stop() override {}
    void wake() override {}
    void join() override {}
    std::shared_ptr<std::atomic<bool>> ended;
};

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
    for (int round = 0; round < 50; ++round) {
        EngineRegistry registry;
        std::atomic<int> launches{0};
        std::barrier together(2);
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
    EXPECT_FALSE(registry.reap_stopped_engine("P"));

    ended->store(true);
    EXPECT_FALSE(registry.engine_running("P"));
    EXPECT_EQ(registry.start_engine("P", counting_launch(launches)), EngineStart::Started);
    EXPECT_TRUE(registry.engine_running("P"));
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
    EXPECT_EQ(registry.start_engine("P", counting_launch(launches)), EngineStart::Started);
}

// What the registry did to each handle it was given, by name.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

struct JournalEngine : EngineHandle {
    JournalEngine(std::string name, Journal& journal) : name(std::move(name)), journal(journal) {}
    ~JournalEngine() override { journal.add(name + " released"); }
    bool stopped() const override { return false; }
    void request_stop() override { journal.add(name + " stop"); }
    void wake() override { journal.add(name + " wake"); }
    void join() override { journal.add(name + " join"); }
    std::string name;
    Journal& journal;
};

EngineRegistry::Launch journal_launch(std::string name, Journal& journal) {
    return [name, &journal]() -> Result<std::unique_ptr<EngineHandle>> { return std::make_unique<JournalEngine>(name, journal); };
}

TEST(EngineRegistry, TakeRenameNudgeAndStopReachTheRightHandles) {
    Journal journal;
    EngineRegistry registry;
    ASSERT_TRUE(registry.start_engine("A", journal_launch("a", journal)));
    ASSERT_TRUE(registry.start_engine("B", journal_launch("b", journal)));

    registry.nudge_engine("A");
    registry.nudge_engine("unknown");
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"a wake"}));

    // Equal ids and a missing entry change nothing; a move onto a taken id releases the handle there.
    registry.rename_engine_entry("A", "A");
    registry.rename_engine_entry("missing", "B");
    EXPECT_TRUE(journal.take().empty());
    EXPECT_TRUE(registry.engine_running("B"));
    registry.rename_engine_entry("A", "B");
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"b released"}));
    EXPECT_FALSE(registry.engine_running("A"));
    registry.nudge_engine("B");
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"a wake"}));

    auto taken = registry.take_engine("B");
    ASSERT_TRUE(taken);
    EXPECT_FALSE(registry.engine_running("B"));
    EXPECT_FALSE(registry.take_engine("B"));
    stop_and_join(std::move(taken));
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"a stop", "a join", "a released"}));

    // Sign-out asks every engine first, then waits for each.
    ASSERT_TRUE(registry.start_engine("C", journal_launch("c", journal)));
    ASSERT_TRUE(registry.start_engine("D", journal_launch("d", journal)));
    stop_all_engines(registry);
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"c stop", "d stop", "c join", "d join", "c released", "d released"}));
    EXPECT_TRUE(registry.take_all_engines().empty());
}

}  // namespace
}  // namespace kestrune::sync

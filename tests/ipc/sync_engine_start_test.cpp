// The activation's engine start goes through the registry: a live engine answers AlreadyRunning,
// a stopped one is reaped, and with no sync engine in this build every other project is unshared.
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "ipc/sync_engine_start.hpp"
#include "sync/engine_registry.hpp"

namespace kestrune::ipc {
namespace {

struct TestEngine : sync::EngineHandle {
    explicit TestEngine(std::shared_ptr<std::atomic<bool>> flag) : ended(std::move(flag)) {}
    bool stopped() const override { return ended->load(); }
    void stop_and_join() override { ended->store(true); }
    std::shared_ptr<std::atomic<bool>> ended;
};

TEST(SyncEngineStart, UsesTheRegistryOfTheState) {
    app::AppState state;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(state.sync_engines->start_engine(
        "P", [&]() -> Result<std::unique_ptr<sync::EngineHandle>> { return std::make_unique<TestEngine>(ended); }));

    EXPECT_EQ(spawn_sync_engine_if_shared(state, "P"), EngineSpawnOutcome::AlreadyRunning);
    EXPECT_EQ(spawn_sync_engine_if_shared(state, "Q"), EngineSpawnOutcome::NotShared);
    ended->store(true);
    EXPECT_EQ(spawn_sync_engine_if_shared(state, "P"), EngineSpawnOutcome::NotShared);
    EXPECT_FALSE(state.sync_engines->engine_running("P"));
}

}  // namespace
}  // namespace kestrune::ipc

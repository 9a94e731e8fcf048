// The activation's engine start goes through the registry: a live engine answers AlreadyRunning,
// a stopped one is reaped, and a project without a `sync_state` row is unshared.
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "support/fake_room_server.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "ipc/sync_engine_start.hpp"
#include "sync/engine_registry.hpp"

namespace kestrune::ipc {
namespace {

struct TestEngine : sync::EngineHandle {
    explicit TestEngine(std::shared_ptr<std::atomic<bool>> flag) : ended(std::move(flag)) {}
    bool stopped() const override { return ended->load(); }
    void request_stop() override {}
    void wake() override {}
    void join() override {}
    std::shared_ptr<std::atomic<bool>> ended;
};

TEST(SyncEngineStart, UsesTheRegistryOfTheState) {
    testing::TempFolder folder("engine-start");
    app::AppState state;
    state.db = std::make_shared<db::DbMutex>(testing::migrated_main_db(folder.path() / "kestrune.db"));
    state.gateway_url = "http://127.0.0.1:9";
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(state.sync_engines->start_engine(
        "P", [&]() -> Result<std::unique_ptr<sync::EngineHandle>> { return std::make_unique<TestEngine>(ended); }));

    EXPECT_EQ(spawn_sync_engine_if_shared(state, "P"), EngineSpawnOutcome::AlreadyRunning);
    EXPECT_EQ(spawn_sync_engine_if_shared(state, "Q"), EngineSpawnOutcome::NotShared);
    ended->store(true);
    EXPECT_EQ(spawn_sync_engine_if_shared(state, "P"), EngineSpawnOutcome::NotShared);
    EXPECT_FALSE(state.sync_engines->engine_running("P"));
}

TEST(SyncEngineStart, ASharedProjectGetsARunningEngineThatSignOutStops) {
    testing::TempFolder folder("engine-start-shared");
    testing::FakeRoomServer room;
    app::AppState state;
    state.app_data_dir = folder.path();
    std::filesystem::create_directories(folder.path() / ".kestrune");
    state.db = std::make_shared<db::DbMutex>(testing::migrated_main_db(folder.path() / ".kestrune" / "kestrune.db"));
    {
        auto held = db::db_lock_guard(*state.db, "test");
        ASSERT_TRUE(held.guard->execute("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O')"));
    }
    EXPECT_EQ(spawn_sync_engine_if_shared(state, "P"), EngineSpawnOutcome::NoGatewayUrl);
    state.gateway_url = room.url();
    EXPECT_EQ(spawn_sync_engine_if_shared(state, "P"), EngineSpawnOutcome::Started);
    EXPECT_TRUE(state.sync_engines->engine_running("P"));
    EXPECT_EQ(spawn_sync_engine_if_shared(state, "P"), EngineSpawnOutcome::AlreadyRunning);

    stop_sync_engines(state);
    EXPECT_FALSE(state.sync_engines->engine_running("P"));
    EXPECT_TRUE(state.sync_engines->take_all_engines().empty());
}

}  // namespace
}  // namespace kestrune::ipc

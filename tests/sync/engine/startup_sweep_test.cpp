// The start-up sweep: which `sync_state` rows get an engine, which are unlinked as orphans, and
// what an unlink leaves behind.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/engine/startup_sweep.hpp"
#include "sync/engine_registry.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::sync::engine {
namespace {

// Runs the start-up sweep against a migrated database in a temporary folder and checks which rows
// reach the start callback. A `SweepRoom` holds the database, the registry and the list of
// collected configs, so a test seeds rows, may register a `RunningEngine` to occupy a project,
// sweeps, then reads back both the list and the tables. No engine is launched by the callback,
// which only records its config. The last test calls the unlink query directly, without a sweep.
struct RunningEngine : EngineHandle {
    // Must stay false: a stopped engine no longer counts as running in the registry, and the
    // project would lose its reason to be skipped.
    bool stopped() const override { return false; }
    void request_stop() override {}
    void wake() override {}
    void join() override {}
};

// Member order matters: the database file lies inside `folder`, so the folder is made first and,
// as members die in reverse, removed after the connection is gone.
struct SweepRoom {
    testing::TempFolder folder{"sweep"};
    db::DbMutex db{testing::migrated_main_db(folder.path() / "kestrune.db")};
    EngineRegistry registry;
    std::vector<EngineConfig> started;

    // A failed batch ends only this helper, because `ASSERT_TRUE` returns from the function it
    // stands in; the calling test is marked failed but runs on.
    void sql(std::string_view text) {
        auto held = db::db_lock_guard(db, "sweep test");
        ASSERT_TRUE(held.guard->execute_batch(text));
    }
    // Reads one integer cell. A cell of another type makes `std::get` throw. The lock lasts until
    // the return, so callers must not hold it already.
    std::int64_t count(std::string_view text) {
        auto held = db::db_lock_guard(db, "sweep test");
        return std::get<std::int64_t>(held.guard->query_value(text).value().value());
    }
    void sweep(std::optional<std::string> gateway = std::string("http://127.0.0.1:9")) {
        // The callback does not touch the registry, so a collected project is still without an
        // engine after the sweep.
        startup_sweep(db, registry, gateway, [this](EngineConfig config) { started.push_back(std::move(config)); });
    }
};

TEST(StartupSweep, StartsSharedProjectsAndUnlinksTheRowsOfDeletedOnes) {
    SweepRoom room;
    // The script adds no project row for any of the four. What sets 'deleted' apart from 'joined'
    // and 'no-ops' is that it has operations and a chain head: a row with no operations at all
    // counts as joined but not yet filled, and is started.
    room.sql(R"(
        INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('joined', 'joined', 'O');
        INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('no-ops', 'C2', 'O');
        INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('deleted', 'C3', 'O');
        INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('running', 'C4', 'O');
        INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor)
            VALUES ('d:1', 'deleted', 'd', 1, 5, 'create', 'task', 't1', 'user'),
                   ('d:2', 'deleted', 'd', 2, NULL, 'create', 'task', 't2', 'user');
        INSERT INTO sync_chain_head (project_id, device_id, op_hash, verified_at) VALUES ('deleted', 'd', 'AAAA', 'now');
    )");
    ASSERT_TRUE(room.registry.start_engine("running", [] { return Result<std::unique_ptr<EngineHandle>>(std::make_unique<RunningEngine>()); }));
    // Opened after the set-up, so the counts below concern the sweep alone.
    logging::Capture capture;
    room.sweep();

    std::vector<std::string> ids;
    for (const auto& config : room.started) ids.push_back(config.project_id + "/" + config.cloud_project_id);
    // Sorted because the order in which projects are started is not part of the expectation.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"joined/joined", "no-ops/C2"}));
    EXPECT_EQ(room.started[0].gateway_url, "http://127.0.0.1:9");
    EXPECT_FALSE(room.started[0].device_id.empty());
    EXPECT_EQ(capture.find("resumed sync engine at startup").size(), 2u);

    EXPECT_EQ(capture.find("startup sweep: unlinked a sync_state row whose project was deleted").size(), 1u);
    EXPECT_EQ(room.count("SELECT COUNT(*) FROM sync_state WHERE project_id = 'deleted'"), 0);
    EXPECT_EQ(room.count("SELECT COUNT(*) FROM sync_chain_head WHERE project_id = 'deleted'"), 0);
    // The operation had room position 5; unlinking turns it into -1 and keeps the row, while the
    // unsent one below keeps its NULL.
    EXPECT_EQ(room.count("SELECT seq FROM sync_op WHERE op_id = 'd:1'"), -1);
    EXPECT_EQ(room.count("SELECT COUNT(*) FROM sync_op WHERE op_id = 'd:2' AND seq IS NULL"), 1);
}

TEST(StartupSweep, NoRowsStartsNothingAndWithoutAGatewayOnlyOrphansAreHandled) {
    SweepRoom room;
    logging::Capture capture;
    room.sweep();
    EXPECT_TRUE(room.started.empty());
    EXPECT_TRUE(capture.find("resumed sync engine at startup").empty());

    // The same kind of row starts an engine in the test above, so here the missing gateway alone
    // keeps `started` empty.
    room.sql("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('joined', 'joined', 'O');");
    room.sweep(std::nullopt);
    EXPECT_TRUE(room.started.empty());
}

TEST(UnlinkSyncRows, CountsTheUnsentOperationsAndKeepsThem) {
    SweepRoom room;
    room.sql(R"(
        INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O');
        INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor)
            VALUES ('d:1', 'P', 'd', 1, NULL, 'create', 'task', 't1', 'user'),
                   ('d:2', 'P', 'd', 2, -2, 'create', 'task', 't2', 'user'),
                   ('d:3', 'Q', 'd', 3, 4, 'create', 'task', 't3', 'user');
    )");
    auto held = db::db_lock_guard(room.db, "sweep test");
    // P has two operations, but only the one with a NULL position counts as unsent: the -2 is
    // neither counted nor rewritten to -1, and Q's 4 is out of reach of the call.
    EXPECT_EQ(db::queries::unlink_sync_rows(*held.guard, "P").value(), 1);
    EXPECT_EQ(std::get<std::int64_t>(held.guard->query_value("SELECT seq FROM sync_op WHERE op_id = 'd:2'").value().value()), -2);
    EXPECT_EQ(std::get<std::int64_t>(held.guard->query_value("SELECT seq FROM sync_op WHERE op_id = 'd:3'").value().value()), 4);
}

}  // namespace
}  // namespace kestrune::sync::engine

// The program's own snapshots taken off the triggering write's path: the plan as that write left
// it, the count that goes on while a snapshot is being read, and the hand-back to the callers'
// connections once the worker has stopped.
#include "services/snapshots/snapshot_taker.hpp"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/spec_snapshots.hpp"
#include "db/schema/version_schema.hpp"
#include "services/version/version_history.hpp"
#include "support/eventually.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::snapshots {
namespace {

class SnapshotTakerTest : public ::testing::Test {
protected:
    SnapshotTakerTest() : main_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        auto version = db::Connection::open(folder_ / "kestrune.version.db");
        if (!version || !db::schema::migrate_version_db(*version)) throw std::runtime_error("version db");
        version_db_ = std::make_unique<VersionDb>(std::make_unique<db::Connection>(std::move(*version)));
        // A plan large enough that its read takes a while; the node read last belongs to Q.
        run(R"sql(
            INSERT INTO project (id, name, goal_statement, created_at) VALUES
                ('P', 'P', 'g', '2025-01-01T00:00:00.000Z'), ('Q', 'Q', 'g', '2025-01-02T00:00:00.000Z');
            INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph', 'P', 'Phase', 0);
            WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 3000)
            INSERT INTO task (id, phase_id, name, spec, task_order)
                SELECT 't' || i, 'ph', 'Task ' || i, 'Total the invoices of the period per customer.', i FROM n;
            INSERT INTO context_node (id, project_id, name, type, scope_level, content)
                VALUES ('n1', 'Q', 'Billing', 'rule', 'project', 'as fixed');
        )sql");
    }

    ~SnapshotTakerTest() override { workers_.stop_all(std::chrono::seconds(5)); }

    void run(std::string_view sql) {
        if (auto done = main_.execute_batch(sql); !done) throw std::runtime_error(done.error().to_string());
    }
    static void events(db::Connection& version, int count) {
        for (int i = 0; i < count; ++i) {
            auto done = version.execute(
                "INSERT INTO spec_event (entity_type, entity_id, event_type, actor) VALUES ('task', 't1', 'update', 'user')");
            if (!done) throw std::runtime_error(done.error().to_string());
        }
    }
    // The stored snapshots, newest first, as the list route reads them.
    std::vector<db::queries::SpecSnapshot> stored() {
        std::vector<db::queries::SpecSnapshot> listed;
        auto rows = version::open_snapshot_list(*version_db_);
        if (!rows) return listed;
        for (auto row = rows->next(); row && *row; row = rows->next()) listed.push_back(std::move(**row));
        return listed;
    }
    bool stored_count_reaches(std::size_t n) {
        return kestrune::testing::eventually([&] { return stored().size() >= n; });
    }
    // The due check as a recorded change runs it: under both locks.
    void check(SnapshotTaker& taker) {
        auto guard = version_db_->lock();
        auto checked = taker.auto_snapshot_if_due(main_, ***guard);
        ASSERT_TRUE(checked) << checked.error().to_string();
    }

    kestrune::testing::TempFolder folder_{"snapshot-taker"};
    db::Connection main_;
    std::unique_ptr<VersionDb> version_db_;
    core::WorkerSet workers_;
};

TEST_F(SnapshotTakerTest, TheSnapshotHoldsThePlanAsTheTriggeringWriteLeftIt) {
    SnapshotTaker taker(version_db_.get(), nullptr);
    ASSERT_TRUE(taker.start(workers_));
    {
        auto guard = version_db_->lock();
        events(***guard, 50);
        ASSERT_TRUE(taker.auto_snapshot_if_due(main_, ***guard));
        // A write right after the due check, while the worker has the plan still to read.
        run("UPDATE context_node SET content = 'written later' WHERE id = 'n1';");
    }
    ASSERT_TRUE(stored_count_reaches(1));
    const auto snapshot = stored().front();
    EXPECT_EQ(snapshot.trigger, "auto");
    EXPECT_EQ(snapshot.label, "auto: event threshold reached");
    EXPECT_NE(snapshot.project_state.find(R"("content":"as fixed")"), std::string::npos);
    EXPECT_EQ(snapshot.project_state.find("written later"), std::string::npos);
    EXPECT_NE(snapshot.project_state.find(R"("id":"t2999")"), std::string::npos);
}

TEST_F(SnapshotTakerTest, ChangesRecordedWhileASnapshotIsReadCountTowardsTheNext) {
    SnapshotTaker taker(version_db_.get(), nullptr);
    ASSERT_TRUE(taker.start(workers_));
    {
        // Held, so the worker cannot store before the changes below are recorded.
        auto guard = version_db_->lock();
        events(***guard, 50);
        ASSERT_TRUE(taker.auto_snapshot_if_due(main_, ***guard));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));  // past the fixed millisecond
        events(***guard, 10);
        // Still in flight: no second snapshot is fixed for the same count.
        ASSERT_TRUE(taker.auto_snapshot_if_due(main_, ***guard));
    }
    ASSERT_TRUE(stored_count_reaches(1));
    {
        auto guard = version_db_->lock();
        events(***guard, 39);
    }
    check(taker);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a snapshot that must not come
    EXPECT_EQ(stored().size(), 1u) << "49 changes since the fixed moment are not yet due";
    {
        auto guard = version_db_->lock();
        events(***guard, 1);
    }
    check(taker);
    ASSERT_TRUE(stored_count_reaches(2));
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(SnapshotTakerTest, MilestonesQueueAndAfterTheWorkerStopsAreStoredAtOnce) {
    SnapshotTaker taker(version_db_.get(), nullptr);
    ASSERT_TRUE(taker.start(workers_));
    {
        auto guard = version_db_->lock();
        taker.milestone(main_, ***guard, "milestone: phase 'A' completed");
        taker.milestone(main_, ***guard, "milestone: phase 'B' completed");
    }
    ASSERT_TRUE(stored_count_reaches(2));
    workers_.stop_all(std::chrono::seconds(5));
    {
        auto guard = version_db_->lock();
        taker.milestone(main_, ***guard, "milestone: phase 'C' completed");
    }
    const auto all = stored();
    ASSERT_EQ(all.size(), 3u) << "stored before the call returned";
    EXPECT_EQ(all[0].label, "milestone: phase 'C' completed");
    EXPECT_EQ(all[1].label, "milestone: phase 'B' completed");
    EXPECT_EQ(all[2].label, "milestone: phase 'A' completed");
    for (const auto& snapshot : all) EXPECT_EQ(snapshot.trigger, "milestone");
}

TEST_F(SnapshotTakerTest, AFailedReadStoresNothingAndFreesTheNextAutomaticSnapshot) {
    SnapshotTaker taker(version_db_.get(), nullptr);
    ASSERT_TRUE(taker.start(workers_));
    run("UPDATE project SET name = X'00' WHERE id = 'P';");  // a row the capture cannot read
    {
        auto guard = version_db_->lock();
        events(***guard, 50);
        ASSERT_TRUE(taker.auto_snapshot_if_due(main_, ***guard));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a snapshot that must not come
    EXPECT_TRUE(stored().empty());
    run("UPDATE project SET name = 'P' WHERE id = 'P';");
    // Once the failed read is over, it no longer counts as in flight: the next check fixes one.
    EXPECT_TRUE(kestrune::testing::eventually([&] {
        check(taker);
        return !stored().empty();
    }));
}

}  // namespace
}  // namespace kestrune::services::snapshots

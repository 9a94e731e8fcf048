// Unlinking a shared project on this computer: which rows change and which stay, the engines it
// stops (also one registered while the first was stopping), the all-or-nothing transaction, and
// the window event that follows.
#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "sync/engine_registry.hpp"
#include "sync/unlink.hpp"

namespace kestrune::sync {
namespace {

// What the probe engines went through, in order; it outlives the handles the unlink drops.
struct UnlinkProbeLog {
    // The registry and the test body both reach the log, so add and seen each take this mutex.
    // Events then keep one order whichever thread calls the probe.
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        std::lock_guard hold(mutex);
        events.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so a caller can compare the list while a probe still
    // adds to it.
    std::vector<std::string> seen() {
        std::lock_guard hold(mutex);
        return events;
    }
};

// Does no work and has no thread. It only logs the calls it gets, so the order of the entries is
// the order in which the registry asked for a stop and waited.
struct UnlinkProbeEngine : EngineHandle {
    UnlinkProbeEngine(std::string name, std::shared_ptr<UnlinkProbeLog> log, std::function<void()> during_join)
        : name_(std::move(name)), log_(std::move(log)), during_join_(std::move(during_join)) {}
    // True from the moment a stop is asked for, before any join. The flag is atomic because this
    // read does not take the log's mutex.
    bool stopped() const override { return stop_asked_.load(); }
    void request_stop() override {
        stop_asked_.store(true);
        log_->add(name_ + " stop");
    }
    // Leaves no entry, so the expected event lists neither show nor forbid a wake during the
    // unlink.
    void wake() override {}
    // Runs `during_join` inside the wait, as an activation racing the unlink would.
    void join() override {
        // Runs before "joined" is logged, so whatever the callback logs lands between this
        // engine's "stop" and "joined". Calling an empty std::function would throw, hence the
        // check.
        if (during_join_) during_join_();
        log_->add(name_ + " joined");
    }

private:
    std::string name_;
    std::shared_ptr<UnlinkProbeLog> log_;
    std::function<void()> during_join_;
    std::atomic<bool> stop_asked_{false};
};

// Hands the registry a factory that builds one probe. The lambda captures by reference and moves
// name and during_join out, so it is good for a single call made while this function is still
// running.
void register_probe(EngineRegistry& registry, const std::string& project_id, std::string name,
                    const std::shared_ptr<UnlinkProbeLog>& log, std::function<void()> during_join = {}) {
    auto started = registry.start_engine(project_id, [&]() -> Result<std::unique_ptr<EngineHandle>> {
        return std::make_unique<UnlinkProbeEngine>(std::move(name), log, std::move(during_join));
    });
    // The "late" probe, registered from inside another engine's join, passes through here too. The
    // registry must therefore accept a new engine for P while the old one is still being waited
    // for.
    EXPECT_TRUE(started && *started == EngineStart::Started);
}

class UnlinkLocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // P: 3 unsent, 5 acknowledged, 1 local history, 1 refused; Q, another shared project, keeps all.
        exec("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'cP', 'o'), ('Q', 'cQ', 'o');"
             "INSERT INTO sync_chain_head (project_id, device_id, op_hash, verified_at) VALUES "
             "('P', 'd1', 'h', 'now'), ('P', 'd2', 'h', 'now'), ('Q', 'd1', 'h', 'now');"
             "INSERT INTO sync_conflict (project_id, op_id, kind, entity, entity_id, status) VALUES "
             "('P', 'o1', 'field', 'task', 't', 'pending'), ('P', 'o2', 'delete', 'task', 't', 'resolved'),"
             "('Q', 'o3', 'field', 'task', 't', 'pending');");
        // The second text is spliced into the SQL without quotes, so "NULL" becomes a real NULL
        // and "-1" a number.
        const std::vector<std::pair<std::string, std::string>> ops = {
            {"P", "NULL"}, {"P", "NULL"}, {"P", "NULL"}, {"P", "1"}, {"P", "2"}, {"P", "3"}, {"P", "4"},
            {"P", "5"},    {"P", "-1"},   {"P", "-2"},   {"Q", "7"}, {"Q", "NULL"}};
        // Runs on across both projects, which keeps op_id unique: P gets op1 to op10, Q gets op11
        // and op12.
        int counter = 0;
        for (const auto& [project, seq] : ops) {
            ++counter;
            exec("INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) "
                 "VALUES ('op" + std::to_string(counter) + "', '" + project + "', 'd1', " + std::to_string(counter) + ", " +
                 seq + ", 'update', 'task', 't', 'user')");
        }
    }
    // A failed ASSERT leaves only this helper, not the test that called it. The failing SQL is
    // printed so the cause can still be found.
    void exec(const std::string& sql) {
        auto held = db::lock_db(*db_, "test");
        ASSERT_TRUE(held);
        auto done = (*held)->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    // Takes the database lock for this one query and lets it go on return. A during_join callback
    // calls it in the middle of unlink_local, so it counts on the lock being free while an engine
    // is joined.
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::lock_db(*db_, "test");
        return kestrune::testing::query_rows(**held, sql);
    }
    // Every table unlinking touches, as one picture of the database.
    std::vector<std::string> sync_rows() {
        std::vector<std::string> all;
        // Joining text with NULL gives NULL in SQL, so ifnull keeps unsent rows readable as
        // "P:NULL". Each query is ordered, so two pictures differ only when the rows do.
        for (const auto* sql : {"SELECT project_id || ':' || ifnull(seq, 'NULL') FROM sync_op ORDER BY op_id",
                                "SELECT project_id || ':' || device_id FROM sync_chain_head ORDER BY 1",
                                "SELECT project_id || ':' || op_id FROM sync_conflict ORDER BY 1",
                                "SELECT project_id FROM sync_state ORDER BY 1"}) {
            for (auto& row : rows(sql)) all.push_back(std::move(row));
        }
        return all;
    }

    // Declared before registry_ and so destroyed after it: the database is still there while
    // remaining engines are torn down.
    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    EngineRegistry registry_;
};

TEST_F(UnlinkLocalTest, RetiresAcknowledgedOperationsDropsTheBookkeepingAndCountsTheUnsent) {
    auto kept = unlink_local(*db_, &registry_, "P");
    ASSERT_TRUE(kept) << kept.error();
    // The result counts the unsent operations, those whose seq is NULL, not the rows that changed.
    EXPECT_EQ(*kept, 3);
    // The five acknowledged rows (seq 1 to 5) become -1 and join the one already there, giving
    // six. The -2 row and the three NULL rows stay as they were. SQLite sorts NULL first.
    EXPECT_EQ(rows("SELECT ifnull(seq, 'NULL') || ' x' || COUNT(*) FROM sync_op WHERE project_id = 'P' "
                   "GROUP BY seq ORDER BY seq"),
              (std::vector<std::string>{"NULL x3", "-2 x1", "-1 x6"}));
    EXPECT_TRUE(rows("SELECT 1 FROM sync_chain_head WHERE project_id = 'P'").empty());
    EXPECT_TRUE(rows("SELECT 1 FROM sync_conflict WHERE project_id = 'P'").empty());
    EXPECT_EQ(rows("SELECT project_id FROM sync_state"), std::vector<std::string>{"Q"});
    EXPECT_EQ(rows("SELECT ifnull(seq, 'NULL') FROM sync_op WHERE project_id = 'Q' ORDER BY op_id"),
              (std::vector<std::string>{"7", "NULL"}));

    // A project no longer shared still goes through the transaction: nothing is left to change.
    auto again = unlink_local(*db_, nullptr, "P");
    ASSERT_TRUE(again) << again.error();
    // Still 3, because the unsent rows survived the first unlink and are counted afresh. With no
    // registry given, the engine step is left out.
    EXPECT_EQ(*again, 3);
}

TEST_F(UnlinkLocalTest, StopsAndJoinsTheEngineFirstAndOneRegisteredMeanwhileAfterTheCommit) {
    auto log = std::make_shared<UnlinkProbeLog>();
    // The callback captures locals by reference. That holds because it runs inside the
    // unlink_local call below, before this test body ends.
    register_probe(registry_, "P", "first", log, [&] {
        log->add(rows("SELECT 1 FROM sync_state WHERE project_id = 'P'").empty() ? "rows gone" : "rows there");
        register_probe(registry_, "P", "late", log);
    });
    register_probe(registry_, "Q", "other", log);

    ASSERT_TRUE(unlink_local(*db_, &registry_, "P"));
    // "rows there" shows the sync_state row was not yet deleted while "first" was being joined.
    // "late" is stopped only after that join, and no "other" entry appears because Q's engine is
    // left alone.
    EXPECT_EQ(log->seen(), (std::vector<std::string>{"first stop", "rows there", "first joined", "late stop", "late joined"}));
    EXPECT_FALSE(registry_.engine_running("P"));
    EXPECT_TRUE(registry_.engine_running("Q"));
}

TEST_F(UnlinkLocalTest, AFailedTransactionChangesNoRowAndLeavesTheEngineStopped) {
    // RAISE(ABORT) undoes only the failing statement. Changes made earlier in the same transaction
    // go away only through a rollback, which is what comparing the rows before and after checks.
    exec("CREATE TEMP TRIGGER refuse_unlink BEFORE DELETE ON sync_state BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;");
    const auto before = sync_rows();
    auto log = std::make_shared<UnlinkProbeLog>();
    register_probe(registry_, "P", "engine", log);

    auto kept = unlink_local(*db_, &registry_, "P");
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().kind(), AppError::Kind::Internal);
    EXPECT_EQ(kept.error().to_string(), "database error: disk on fire");
    EXPECT_EQ(sync_rows(), before);
    // The engine is stopped before the transaction starts and is not started again when that
    // fails.
    EXPECT_EQ(log->seen(), (std::vector<std::string>{"engine stop", "engine joined"}));
    EXPECT_FALSE(registry_.engine_running("P"));
}

TEST_F(UnlinkLocalTest, APoisonedLockIsRefusedAfterTheEngineStopped) {
    auto log = std::make_shared<UnlinkProbeLog>();
    register_probe(registry_, "P", "engine", log);
    // Comes after SetUp and register_probe, since SetUp needs a working lock to insert its rows.
    kestrune::testing::poison_db_lock(*db_);
    auto kept = unlink_local(*db_, &registry_, "P");
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().to_string(), "poisoned lock: another task failed inside");
    EXPECT_EQ(log->seen(), (std::vector<std::string>{"engine stop", "engine joined"}));
}

TEST(UnlinkChecks, IsProjectSyncedReadsTheRowAndReportsFailuresWithoutPrefix) {
    auto db = kestrune::testing::shared_migrated_main_db();
    auto held = db::lock_db(*db, "test");
    ASSERT_TRUE(held);
    ASSERT_TRUE((*held)->execute_batch("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'c', 'o');"));
    // The fallback is the opposite of the expected value, so a failed read fails the check instead
    // of passing as an answer.
    EXPECT_EQ(is_project_synced(**held, "P").value_or(false), true);
    // "c" is the cloud id of the same row. It must not match, as the lookup goes by project_id
    // alone.
    EXPECT_EQ(is_project_synced(**held, "c").value_or(true), false);

    ASSERT_TRUE((*held)->execute_batch("DROP TABLE sync_state;"));
    auto failed = is_project_synced(**held, "P");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Internal);
    // rfind with position 0 tests how the text starts. SQLite's message must come first, without
    // the "database error: " that unlink_local puts before its own.
    EXPECT_EQ(failed.error().to_string().rfind("no such table: sync_state", 0), 0u) << failed.error();
}

TEST(UnlinkChecks, TheUnsharedEventCarriesTheProjectAndStatusInOrder) {
    std::vector<std::string> sent;
    const engine::EventEmitter emitter = [&](std::string_view event, std::string payload) {
        sent.push_back(std::string(event) + " " + payload);
    };
    // The quotes in the project id must come out escaped, or the payload would not be valid JSON.
    emit_unshared_status(&emitter, "P \"1\"");
    // Without an emitter the call does nothing, so the list below still holds a single event.
    emit_unshared_status(nullptr, "P");
    EXPECT_EQ(sent, std::vector<std::string>{R"(sync-status-changed {"project_id":"P \"1\"","status":"unshared"})"});
}

}  // namespace
}  // namespace kestrune::sync

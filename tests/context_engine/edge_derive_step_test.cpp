// The edge derivation that ends every topology pass: the trigger it records, where it plans (its
// own read connection on the database file; under the lock without one or when the file cannot be
// opened), that a read connection that opens but cannot read fails the step without falling
// back to the lock, and an apply beside another connection's write lock.
#include "context_engine/topology/edge_derive_step.hpp"

#include <fstream>
#include <future>
#include <thread>
#include <set>
#include <variant>

#include <gtest/gtest.h>

#include "context_engine/topology/sink.hpp"
#include "db/lock_guard.hpp"
#include "db/open.hpp"
#include "logging/log.hpp"
#include "support/main_db.hpp"
#include "support/other_writer.hpp"
#include "support/temp_folder.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::context_engine::topology {
namespace edge_derive_step_test {

using services::changes::TopologyTrigger;

std::string text_field(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    return value && std::holds_alternative<std::string>(*value) ? std::get<std::string>(*value) : "";
}

std::int64_t int_field(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    return value && std::holds_alternative<std::int64_t>(*value) ? std::get<std::int64_t>(*value) : -1;
}

class EdgeDeriveStepTest : public ::testing::Test {
protected:
    EdgeDeriveStepTest() {
        auto guard = db::lock_db(*db_, "test::setup");
        file_ = (*guard)->main_file_name();
        auto done = (*guard)->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');"
            "INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
            "('A', 'P', 'Checkout', 'rule', 'project', ''), ('B', 'P', 'Billing', 'spec', 'project', '');"
            "INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) VALUES "
            "('P', 'src/**', 'A'), ('P', 'src/**', 'B');");
        EXPECT_TRUE(done) << done.error().to_string();
    }

    std::string query(const std::string& sql) {
        auto guard = db::lock_db(*db_, "test::query");
        auto value = (*guard)->query_value(sql);
        if (!value || !*value) return "<none>";
        if (const auto* text = std::get_if<std::string>(&**value)) return *text;
        if (const auto* number = std::get_if<std::int64_t>(&**value)) return std::to_string(*number);
        return "<other>";
    }

    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    std::string file_;
};

TEST_F(EdgeDeriveStepTest, DerivesOnTheReadConnectionAndRecordsThePassTrigger) {
    ASSERT_FALSE(file_.empty());
    const struct {
        TopologyTrigger trigger;
        const char* text;
    } cases[] = {{TopologyTrigger::Watcher, "watcher"},
                 {TopologyTrigger::Apply, "apply"},
                 {TopologyTrigger::Manual, "manual"},
                 {TopologyTrigger::Scheduled, "scheduled"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        logging::Capture capture;
        derive_edges_after_pass(*db_, "P", c.trigger, file_);
        const auto complete = capture.find("edge derive complete");
        ASSERT_EQ(complete.size(), 1u);
        EXPECT_EQ(complete[0].level, logging::Level::Info);
        EXPECT_EQ(complete[0].target, kSinkTarget);
        EXPECT_EQ(text_field(complete[0], "project_id"), "P");
        const std::string run_id = text_field(complete[0], "run_id");
        EXPECT_EQ(query("SELECT trigger FROM edge_derive_run WHERE id = '" + run_id + "'"), c.text);
        const bool first = c.trigger == TopologyTrigger::Watcher;
        EXPECT_EQ(int_field(complete[0], "edges_added"), first ? 2 : 0);
        EXPECT_EQ(int_field(complete[0], "edges_refreshed"), first ? 0 : 2);
        EXPECT_EQ(int_field(complete[0], "removals_proposed"), 0);
        EXPECT_TRUE(capture.find("edge derive: read connection unavailable; planning under the db lock").empty());
    }
}

TEST_F(EdgeDeriveStepTest, WithoutAReadableFileItPlansUnderTheLock) {
    const kestrune::testing::TempFolder folder{"edge-step"};
    const struct {
        const char* name;
        std::optional<std::string> file;
        bool warns;
    } cases[] = {
        {"an in-memory database has no file", std::nullopt, false},
        {"a file that cannot be opened", (folder / "missing" / "kestrune.db").string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logging::Capture capture;
        derive_edges_after_pass(*db_, "P", TopologyTrigger::Manual, c.file);
        const auto warned = capture.find("edge derive: read connection unavailable; planning under the db lock");
        ASSERT_EQ(warned.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_EQ(text_field(warned[0], "project_id"), "P");
            EXPECT_FALSE(text_field(warned[0], "error").empty());
        }
        EXPECT_EQ(capture.find("edge derive complete").size(), 1u);
    }
    EXPECT_EQ(query("SELECT count(*) FROM edge_derive_run"), "2");
}

TEST_F(EdgeDeriveStepTest, AReadConnectionThatCannotReadFailsWithoutFallingBack) {
    const kestrune::testing::TempFolder folder{"edge-step"};
    const auto not_a_database = folder / "kestrune.db";
    std::ofstream(not_a_database) << std::string(4096, 'x');
    logging::Capture capture;
    derive_edges_after_pass(*db_, "P", TopologyTrigger::Manual, not_a_database.string());
    const auto failed = capture.find("edge derive_full failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, logging::Level::Error);
    EXPECT_EQ(text_field(failed[0], "project_id"), "P");
    EXPECT_FALSE(text_field(failed[0], "error").empty());
    EXPECT_TRUE(capture.find("edge derive: read connection unavailable; planning under the db lock").empty());
    EXPECT_EQ(query("SELECT count(*) FROM edge_derive_run"), "0");
}

TEST_F(EdgeDeriveStepTest, TheReadConnectionRefusesWrites) {
    auto reader = db::open_snapshot_reader(file_);
    ASSERT_TRUE(reader) << reader.error().to_string();
    EXPECT_FALSE(reader->execute_batch("DELETE FROM context_node"));
    EXPECT_EQ(std::get<std::int64_t>(**reader->query_value("SELECT count(*) FROM context_node")), 2);
}

TEST(EdgeDeriveStepLock, OnlyTheApplyWaitsForTheMainLockWhenTheFileCanBeRead) {
    using namespace std::chrono_literals;
    const kestrune::testing::TempFolder folder{"edge-step-lock"};
    // Every wait over 20 ms is logged with its holder's label.
    db::DbMutex db(kestrune::testing::migrated_main_db(folder / "kestrune.db"), 20ms);
    std::string file;
    {
        auto guard = db::lock_db(db, "test::setup");
        file = (*guard)->main_file_name();
        ASSERT_TRUE((*guard)->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');"));
    }
    const struct {
        const char* name;
        std::optional<std::string> file;
        bool plan_waits;
    } cases[] = {{"read connection", file, false}, {"no file", std::nullopt, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logging::Capture capture;
        std::future<void> derived;
        {
            auto held = db::lock_db(db, "test::hold");
            derived = std::async(std::launch::async, [&] { derive_edges_after_pass(db, "P", TopologyTrigger::Manual, c.file); });
            // Until the lock is let go the derive's first wait for it is under way, and that wait
            // lasts past the warning's threshold: a hold of that length, then the release.
            ASSERT_TRUE(kestrune::testing::eventually([&] { return db.waiting() == 1; }));
            std::this_thread::sleep_for(300ms);
        }
        derived.get();
        std::set<std::string> waited;
        for (const auto& record : capture.find("db lock wait too long")) waited.insert(text_field(record, "holder"));
        EXPECT_EQ(waited.contains(kEdgePlanLabel), c.plan_waits);
        EXPECT_EQ(waited.contains(kEdgeApplyLabel), !c.plan_waits) << "the apply waits only after a plan without the lock";
        EXPECT_EQ(capture.find("edge derive complete").size(), 1u);
    }
}

// Another connection (an outside writer, a sync engine's connection) holds the write lock when the
// derived edges are to be written. An apply that waited for it in SQLite's busy handler kept every
// request queued on the main lock for the whole busy timeout and then failed, the project's edges
// not derived until another pass. It is put off instead, a request goes in beside it, and the
// plan made off the lock is applied once the lock is let go; an exit meanwhile ends the step with
// nothing of it written.
TEST_F(EdgeDeriveStepTest, AnApplyThatMeetsAnotherWritersLockIsPutOffBesideRequestsAndDoneOnceTheLockGoes) {
    const struct {
        const char* name;
        bool exit_meanwhile;
        const char* runs;
    } cases[] = {{"lock let go", false, "1"}, {"exit meanwhile", true, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db::lock_db(*db_, "test::clear").value()->execute_batch("DELETE FROM edge_derive_run"));
        kestrune::testing::OtherWriter other(*db_);
        ASSERT_TRUE(other.held());
        const auto exit = std::make_unique<std::stop_source>();
        logging::Capture capture;
        auto derived = std::async(std::launch::async, [&] {
            derive_edges_after_pass(*db_, "P", TopologyTrigger::Manual, file_, exit->get_token());
        });
        const auto [put_off, waited] = other.request_behind(capture, "edge derive put off: another connection holds the write lock");
        if (c.exit_meanwhile) {
            exit->request_stop();
        } else {
            other.let_go();
        }
        derived.get();
        other.let_go();

        EXPECT_TRUE(put_off) << "the apply did not give up its turn beside another connection's write lock";
        EXPECT_LT(waited, other.busy_timeout() / 2) << "a request waited behind the apply for another connection's write lock";
        EXPECT_EQ(capture.find("edge derive complete").size(), c.exit_meanwhile ? 0u : 1u);
        EXPECT_EQ(query("SELECT count(*) FROM edge_derive_run"), c.runs);
    }
}

TEST_F(EdgeDeriveStepTest, APoisonedLockFailsTheApply) {
    kestrune::testing::poison_db_lock(*db_);
    logging::Capture capture;
    derive_edges_after_pass(*db_, "P", TopologyTrigger::Manual, file_);
    const auto failed = capture.find("edge derive_full failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(text_field(failed[0], "error"), "db lock poisoned: poisoned lock: another task failed inside");
}

}  // namespace edge_derive_step_test
}  // namespace kestrune::context_engine::topology

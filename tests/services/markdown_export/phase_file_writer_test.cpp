// The phase files written after the writes that changed them: one phase's file from the rows as
// they are when the writer gets there, nothing taken while no writer runs, and what is still owed
// at exit written before the writer ends.
#include "services/markdown_export/phase_file_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "services/markdown_export/markdown_export.hpp"
#include "support/eventually.hpp"
#include "support/kernel_wait.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::markdown_export {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string phase_file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PhaseFileWriterTest : public ::testing::Test {
protected:
    PhaseFileWriterTest() {
        auto conn = testing::migrated_main_db(folder_ / "kestrune.db");
        auto seeded = conn.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('pfw-P', 'Demo', 'Ship');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('A', 'pfw-P', 'Alpha', 1), "
            "('B', 'pfw-P', 'Beta', 2);"
            "INSERT INTO task (id, phase_id, name, task_order) VALUES ('T1', 'A', 'First', 1), ('T2', 'B', 'Second', 1);");
        EXPECT_TRUE(seeded) << seeded.error();
        db_ = std::make_shared<db::DbMutex>(std::move(conn));
    }
    ~PhaseFileWriterTest() override { workers_.stop_all(5s); }

    fs::path phases_dir() const { return folder_ / "data" / "exports-md" / "pfw-P" / "phases"; }
    void start() { ASSERT_TRUE(start_phase_file_writer(workers_, db_, folder_ / "data", queue_)); }
    void exec(std::string_view sql) {
        auto held = db::db_lock_guard(*db_, "test::phase_file_writer");
        ASSERT_TRUE(held.guard->execute_batch(sql));
    }

    testing::TempFolder folder_;
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<PhaseFileQueue> queue_ = std::make_shared<PhaseFileQueue>();
    core::WorkerSet workers_;
};

TEST_F(PhaseFileWriterTest, WritesTheOwedPhaseFromTheRowsAsTheyAreWhenItGetsThere) {
    EXPECT_FALSE(queue_->add("pfw-P", "A")) << "no writer takes from the queue yet";
    start();
    ASSERT_TRUE(queue_->add("pfw-P", "A"));
    const fs::path alpha = phases_dir() / "01-alpha.md";
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(alpha); }));
    EXPECT_NE(phase_file_text(alpha).find("| First |"), std::string::npos);
    EXPECT_FALSE(fs::exists(phases_dir() / "02-beta.md")) << "only the phase that was owed";

    exec("UPDATE task SET name = 'Renamed' WHERE id = 'T1';");
    ASSERT_TRUE(queue_->add("pfw-P", "A"));
    EXPECT_TRUE(testing::eventually([&] { return phase_file_text(alpha).find("| Renamed |") != std::string::npos; }));

    // Every phase file, and none for a phase that is gone by the time the writer gets there.
    ASSERT_TRUE(queue_->add("pfw-P", "GONE"));
    ASSERT_TRUE(queue_->add("pfw-P", ""));
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(phases_dir() / "02-beta.md"); }));
}

// A burst of writes to one phase is gathered into few file writes; the file written after it holds
// the burst's last write, not one the writer took while the burst was still coming.
TEST_F(PhaseFileWriterTest, AfterABurstOfWritesThePhaseFileHoldsTheLastOne) {
    start();
    constexpr int kWrites = 50;
    for (int i = 1; i <= kWrites; ++i) {
        exec("UPDATE task SET name = 'Name " + std::to_string(i) + "' WHERE id = 'T1';");
        ASSERT_TRUE(queue_->add("pfw-P", "A"));
    }
    const fs::path alpha = phases_dir() / "01-alpha.md";
    const std::string last = "| Name " + std::to_string(kWrites) + " |";
    EXPECT_TRUE(testing::eventually([&] { return phase_file_text(alpha).find(last) != std::string::npos; }))
        << phase_file_text(alpha);
}

// The writer reads on a connection of its own, which sees only committed rows: a write that queues
// its phase before its enclosing transaction commits must still be in the file.
TEST_F(PhaseFileWriterTest, APhaseQueuedInsideAnOpenTransactionIsWrittenAsThatTransactionCommitted) {
    start();
    {
        auto held = db::db_lock_guard(*db_, "test::phase_file_writer");
        ASSERT_TRUE(held.guard->execute_batch("BEGIN; UPDATE task SET name = 'Committed later' WHERE id = 'T1';"));
        ASSERT_TRUE(queue_->add("pfw-P", "A"));
        // The writer has taken A and sleeps on the lock: it reads once the transaction is over.
        ASSERT_TRUE(testing::eventually([&] { return db_->waiting() == 1; }));
        ASSERT_TRUE(held.guard->execute_batch("COMMIT;"));
    }
    const fs::path alpha = phases_dir() / "01-alpha.md";
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(alpha); }));
    EXPECT_NE(phase_file_text(alpha).find("| Committed later |"), std::string::npos) << phase_file_text(alpha);
}

TEST_F(PhaseFileWriterTest, WhatIsOwedAtExitIsWrittenAndLaterWritesWriteTheirOwn) {
    start();
    std::thread stopping;
    {
        // The writer has taken A and waits for the lock; B is owed when the exit begins.
        auto held = db::db_lock_guard(*db_, "test::phase_file_writer");
        ASSERT_TRUE(queue_->add("pfw-P", "A"));
        ASSERT_TRUE(testing::eventually([&] { return db_->waiting() == 1; }));
        ASSERT_TRUE(queue_->add("pfw-P", "B"));
        std::promise<pid_t> stopper;
        stopping = std::thread([this, &stopper] {
            stopper.set_value(testing::kernel_thread_id());
            workers_.stop_all(5s);
        });
        // The exit has begun (its thread sleeps joining the writer) before the lock is let go.
        ASSERT_TRUE(testing::eventually_waits(stopper.get_future().get()));
    }
    stopping.join();
    EXPECT_TRUE(fs::exists(phases_dir() / "01-alpha.md"));
    EXPECT_TRUE(fs::exists(phases_dir() / "02-beta.md"));
    EXPECT_FALSE(queue_->add("pfw-P", "A")) << "after the exit each write writes its own file";
}

}  // namespace
}  // namespace kestrune::services::markdown_export

// Session digests rebuilt after the writes that owed them: the owed project's envelope from the
// rows as they are when the rebuilder gets there, nothing taken while no rebuilder runs, and what
// is still owed at exit rebuilt before the rebuilder ends.
#include "integrations/digest/digest_rebuilder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "integrations/hook_envelopes.hpp"
#include "integrations/recorder/file_probes.hpp"
#include "support/eventually.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::integrations::digest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::slurp;

class DigestRebuilderTest : public ::testing::Test {
protected:
    DigestRebuilderTest() {
        auto conn = testing::migrated_main_db(folder_ / "kestrune.db");
        auto seeded = conn.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('drb-P', 'Demo', 'Ship'), ('drb-Q', 'Other', 'Ship');");
        EXPECT_TRUE(seeded) << seeded.error();
        db_ = std::make_shared<db::DbMutex>(std::move(conn));
        // Claude Code is connected in each project's folder: every rebuild writes its session start.
        for (const auto& root : {p_root_.path(), q_root_.path()}) {
            fs::create_directories(root / ".kestrune" / "hooks");
            std::ofstream(hook_envelope_path(root, "claude", "user_prompt_submit")) << "{}";
        }
    }
    ~DigestRebuilderTest() override { workers_.stop_all(5s); }

    static fs::path session_start(const fs::path& root) { return hook_envelope_path(root, "claude", "session_start"); }
    void start() { ASSERT_TRUE(start_digest_rebuilder(workers_, db_, queue_)); }
    void exec(std::string_view sql) {
        auto held = db::db_lock_guard(*db_, "test::digest_rebuilder");
        ASSERT_TRUE(held.guard->execute_batch(sql));
    }

    testing::TempFolder folder_{"digest-rebuilder"};
    testing::TempFolder p_root_{"digest-rebuilder-p"};
    testing::TempFolder q_root_{"digest-rebuilder-q"};
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<DigestRebuildQueue> queue_ = std::make_shared<DigestRebuildQueue>();
    core::WorkerSet workers_;
};

TEST_F(DigestRebuilderTest, RebuildsTheOwedProjectFromTheRowsAsTheyAreWhenItGetsThere) {
    EXPECT_FALSE(queue_->add("drb-P", p_root_.path())) << "no rebuilder takes from the queue yet";
    start();
    ASSERT_TRUE(queue_->add("drb-P", p_root_.path()));
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(session_start(p_root_.path())); }));
    EXPECT_NE(slurp(session_start(p_root_.path())).find("Demo"), std::string::npos);
    EXPECT_FALSE(fs::exists(session_start(q_root_.path()))) << "only the project that was owed";

    exec("UPDATE project SET name = 'Renamed' WHERE id = 'drb-P';");
    ASSERT_TRUE(queue_->add("drb-P", p_root_.path()));
    EXPECT_TRUE(testing::eventually(
        [&] { return slurp(session_start(p_root_.path())).find("Renamed") != std::string::npos; }));
}

TEST_F(DigestRebuilderTest, WhatIsOwedAtExitIsRebuiltAndLaterWritesRebuildTheirOwn) {
    start();
    std::thread stopping;
    {
        // The rebuilder has taken P and waits for the lock; Q is owed when the exit begins.
        auto held = db::db_lock_guard(*db_, "test::digest_rebuilder");
        ASSERT_TRUE(queue_->add("drb-P", p_root_.path()));
        ASSERT_TRUE(testing::eventually([&] { return !queue_->pending(); })) << "the rebuilder took P";
        ASSERT_TRUE(queue_->add("drb-Q", q_root_.path()));
        stopping = std::thread([this] { workers_.stop_all(5s); });
        ASSERT_TRUE(testing::eventually([&] { return workers_.names().empty(); })) << "the exit began";
    }
    stopping.join();
    EXPECT_TRUE(fs::exists(session_start(p_root_.path())));
    EXPECT_TRUE(fs::exists(session_start(q_root_.path())));
    EXPECT_FALSE(queue_->add("drb-P", p_root_.path())) << "after the exit each write rebuilds its own";
}

}  // namespace
}  // namespace kestrune::integrations::digest

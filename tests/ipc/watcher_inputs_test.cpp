// What an activation hands the watchers, and the ignore-list republish when worktrees change.
#include "ipc/watcher_inputs.hpp"

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "services/monitor/agent_artifacts.hpp"
#include "services/monitor/watcher_manager.hpp"
#include "support/git_repo.hpp"
#include "support/main_db.hpp"
#include "support/running_program.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::ipc {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh state with project `P` in a migrated database and a watcher manager that
// runs nothing yet. The state is a shared pointer because the republish task is handed one.
class WatcherInputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_->db = testing::shared_migrated_main_db();
        state_->watcher_manager = std::make_shared<services::monitor::WatcherManager>();
        // The stored paths test the merge: `./scratch/` comes out as `scratch/`, and
        // `.claude/tasks/` adds no entry to the expected lists.
        sql("INSERT INTO project (id, name, goal_statement, agent_artifact_paths) "
            "VALUES ('P', 'P', 'g', '[\"./scratch/\", \".claude/tasks/\"]');");
    }
    // An ASSERT in here leaves only this helper, so the calling test runs on after a failed
    // statement.
    void sql(const std::string& text) {
        auto held = db::lock_db(*state_->db, "test");
        ASSERT_TRUE(held);
        ASSERT_TRUE((*held)->execute_batch(text).has_value());
    }
    // The built-in list followed by `more`.
    static std::vector<std::string> builtin_and(const std::vector<std::string>& more) {
        // Order matters, since the tests compare whole vectors: built-in paths first, then `more`
        // as given.
        auto list = services::monitor::builtin_agent_artifact_paths();
        list.insert(list.end(), more.begin(), more.end());
        return list;
    }
    // Counts the republish cycles logged so far whose `published` field equals the argument; a
    // record without that field counts for neither value.
    std::size_t republished(bool published) {
        std::size_t n = 0;
        for (const auto& record : capture_.find("ignore list republished for a changed worktree set")) {
            for (const auto& [key, value] : record.fields) {
                if (key == "published" && value == logging::FieldValue(published)) ++n;
            }
        }
        return n;
    }

    std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>();
    testing::TempFolder folder_{"watcher-inputs"};
    logging::Capture capture_;
};

TEST_F(WatcherInputsTest, ReadsTheMergedPathsTheWorktreesAndTheCursor) {
    // A folder that is no repository: no worktrees, no cursor, and no error.
    auto plain = load_watcher_inputs(*state_, "P", folder_.path());
    ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
    EXPECT_EQ(plain->worktrees, std::vector<std::string>{});
    EXPECT_EQ(plain->artifact_paths, builtin_and({"scratch/"}));
    EXPECT_FALSE(plain->git_cursor.has_value());

    testing::GitRepo repo(folder_.path() / "repo");
    repo.write("a.txt", "a");
    const std::string head = repo.commit_all("first");
    // The worktree lies inside the repository, so it is expected relative to the root and with a
    // closing slash: `.wt/feat/`.
    repo.add_worktree(repo.dir() / ".wt" / "feat", "feat");
    // The commit stored as last observed is what must come back as the cursor.
    sql("INSERT INTO repo_connection (project_id, path, last_observed_head) VALUES ('P', '" + repo.dir().string() +
        "', '" + head + "');");
    auto git = load_watcher_inputs(*state_, "P", repo.dir());
    ASSERT_TRUE(git.has_value()) << git.error().to_string();
    EXPECT_EQ(git->worktrees, std::vector<std::string>{".wt/feat/"});
    // Worktrees go between the built-in paths and the project's own.
    EXPECT_EQ(git->artifact_paths, builtin_and({".wt/feat/", "scratch/"}));
    ASSERT_TRUE(git->git_cursor.has_value());
    EXPECT_EQ(git->git_cursor->hex(), head);
}

TEST_F(WatcherInputsTest, FailuresCarryTheirTexts) {
    auto unknown = load_watcher_inputs(*state_, "ghost", folder_.path());
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind(), AppError::Kind::NotFound);

    // Comes last because the lock stays poisoned: the unknown project above must fail for its
    // missing row, not for the lock.
    testing::poison_db_lock(*state_->db);
    auto poisoned = load_watcher_inputs(*state_, "P", folder_.path());
    ASSERT_FALSE(poisoned.has_value());
    EXPECT_EQ(poisoned.error().to_string(), "db lock poisoned: poisoned lock: another task failed inside");
}

TEST_F(WatcherInputsTest, RepublishUsesOnlyTheNewestListAndEndsWithItsSenders) {
    // Nothing runs for P: the cycle publishes nothing and says so.
    core::WorkerSet workers;
    auto [sender, receiver] = core::make_unbounded_channel<WorktreeList>();
    // All three lists wait in the channel before the task starts, so it can take them in one cycle
    // and keep only `wt/c/`.
    for (const char* path : {"wt/a/", "wt/b/", "wt/c/"}) sender.send({path});
    republish_on_worktree_changes(workers, state_, "P", std::move(receiver));
    ASSERT_TRUE(testing::poll_until([&] { return republished(false) == 1; }, 5s));

    // With P's watchers running, a list arrives and is published; dropping the sender ends the task.
    services::monitor::WatcherStart start;
    start.project_id = "P";
    start.root = folder_.path();
    // The receiving end is never read, but stays in scope so the channel keeps both its ends while
    // the watchers run.
    auto [changes, unused] = core::make_channel<services::monitor::WatchedChange>(8);
    ASSERT_TRUE(state_->watcher_manager->start_watchers(std::move(start), changes).has_value());
    // Taken before the send; borrowing from it later shows the list current at that time.
    auto paths = state_->watcher_manager->agent_artifact_paths();
    sender.send({"wt/d/"});
    ASSERT_TRUE(testing::poll_until([&] { return republished(true) == 1; }, 5s));
    // The new list replaces the worktree part instead of adding to it: none of `wt/a/`, `wt/b/` or
    // `wt/c/` is left.
    EXPECT_EQ(*paths.borrow().value, builtin_and({"wt/d/", "scratch/"}));
    // Still one: a cycle for each of the first three lists would have logged three by now.
    EXPECT_EQ(republished(false), 1u);
    { auto gone = std::move(sender); }
    // The sender was moved into `gone` and destroyed with that block, so the task's channel is
    // closed and no worker may be left running.
    EXPECT_TRUE(workers.stop_all(5s).still_running.empty());
    state_->watcher_manager->stop_watchers();
}

}  // namespace
}  // namespace kestrune::ipc

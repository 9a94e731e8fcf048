// Start-up reconciliation against real folders and repositories: a git project seeds its mark,
// then records the commits made while it was not watched as one batch; a plain folder seeds its
// snapshot, then records an edit, an addition and a deletion; a folder that cannot be listed is
// an error that leaves everything stored as it was.
#include "services/reconcile/reconcile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "support/git_repo.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "support/permissions_bind.hpp"

namespace kestrune::services::reconcile {
namespace {

class ReconcileProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');");
    }
    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::exec");
        ASSERT_TRUE(held.guard->execute_batch(sql));
    }
    std::string text(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::text");
        auto value = held.guard->query_value(sql);
        if (!value || !*value) return "<none>";
        if (const auto* s = std::get_if<std::string>(&**value)) return *s;
        if (const auto* i = std::get_if<std::int64_t>(&**value)) return std::to_string(*i);
        return "<null>";
    }
    std::string outcome(const std::filesystem::path& root) {
        auto run = reconcile_project_once(db_, "P", root);
        return run ? outcome_json(*run) : "error: " + run.error().to_string();
    }
    static void write(const std::filesystem::path& file, const std::string& content) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << content;
    }

    kestrune::testing::TempFolder folder_{"reconcile"};
    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
};

// The commits made meanwhile, and in the same batch every working-tree difference from the last
// recorded state that those commits do not account for.
TEST_F(ReconcileProjectTest, GitProjectSeedsThenRecordsTheCommitsAndTheUncommittedWorkMadeMeanwhile) {
    kestrune::testing::GitRepo repo(folder_.path() / "repo");
    repo.write("a.txt", "one\n");
    repo.commit_all("first");
    exec("INSERT INTO repo_connection (id, project_id, path) VALUES ('r', 'P', '" + repo.dir().string() + "');");

    EXPECT_EQ(outcome(repo.dir()), R"({"source":"Seed","batch_id":null,"counts":{"total":0}})");
    EXPECT_EQ(text("SELECT last_observed_head FROM repo_connection"), repo.head());
    EXPECT_EQ(text("SELECT mode || coalesce(fs_snapshot_seeded_at, '-') FROM reconcile_state"), "git-");
    const std::string observed_at = text("SELECT last_observed_at FROM repo_connection");
    EXPECT_EQ(outcome(repo.dir()), R"({"source":"Noop","batch_id":null,"counts":{"total":0}})");
    EXPECT_EQ(text("SELECT last_observed_at FROM repo_connection"), observed_at);

    repo.write("a.txt", "two\n");
    repo.commit_all("second");
    repo.write("b.txt", "new\n");
    repo.commit_all("third");
    repo.write("a.txt", "three\n");  // edited again after its commit
    repo.write("c.txt", "untracked\n");
    const auto json = outcome(repo.dir());
    EXPECT_TRUE(json.starts_with(R"({"source":"Git","batch_id":")")) << json;
    EXPECT_TRUE(json.ends_with(R"(","counts":{"total":4}})")) << json;
    EXPECT_EQ(text("SELECT count(DISTINCT sync_batch_id) || '/' || count(*) FROM change_event"), "1/4");
    EXPECT_EQ(text("SELECT group_concat(file_path || ':' || change_type || ':' || source, ',') FROM (SELECT * FROM "
                   "change_event ORDER BY source, file_path)"),
              "a.txt:file_modify:git_commit,b.txt:file_add:git_commit,a.txt:file_modify:manual_sync,"
              "c.txt:file_add:manual_sync");
    EXPECT_EQ(text("SELECT last_observed_head FROM repo_connection"), repo.head());
    EXPECT_EQ(outcome(repo.dir()), R"({"source":"Noop","batch_id":null,"counts":{"total":0}})");
}

TEST_F(ReconcileProjectTest, PlainFolderSeedsThenRecordsItsDifferencesOnce) {
    const auto root = folder_.path() / "plain";
    write(root / "edit.txt", "1");
    write(root / "gone.txt", "x");
    write(root / "node_modules/dep.js", "ignored");

    EXPECT_EQ(outcome(root), R"({"source":"Seed","batch_id":null,"counts":{"total":0}})");
    EXPECT_EQ(text("SELECT group_concat(relative_path, ',') FROM (SELECT relative_path FROM fs_snapshot ORDER BY 1)"),
              "edit.txt,gone.txt");
    EXPECT_EQ(outcome(root), R"({"source":"Noop","batch_id":null,"counts":{"total":0}})");

    write(root / "edit.txt", "12");
    // Not gone.txt's size: a delete and an add of one size and one modification time (both written
    // within one tick of the file system's clock) are a move.
    write(root / "added.txt", "++");
    std::filesystem::remove(root / "gone.txt");
    const auto json = outcome(root);
    EXPECT_TRUE(json.starts_with(R"({"source":"FsSnapshot","batch_id":")")) << json;
    EXPECT_TRUE(json.ends_with(R"(","counts":{"total":3}})")) << json;
    EXPECT_EQ(text("SELECT group_concat(file_path || ':' || change_type, ',') FROM "
                   "(SELECT file_path, change_type FROM change_event ORDER BY file_path)"),
              "added.txt:file_add,edit.txt:file_modify,gone.txt:file_delete");
    EXPECT_EQ(outcome(root), R"({"source":"Noop","batch_id":null,"counts":{"total":0}})");
}

// Rows under ignored paths recorded before the first run go once; commits are history and stay.
TEST_F(ReconcileProjectTest, RowsUnderIgnoredPathsArePurgedFirstCommitsStay) {
    const auto root = folder_.path() / "plain";
    write(root / "a.txt", "a");
    exec("INSERT INTO change_event (project_id, source, change_type, file_path, created_at) VALUES "
         "('P', 'file_watch', 'file_modify', 'node_modules/x.js', '2020-01-01T00:00:00.000Z'),"
         "('P', 'git_commit', 'file_modify', 'node_modules/y.js', '2020-01-01T00:00:00.000Z'),"
         "('P', 'file_watch', 'file_modify', 'src/kept.c', '2020-01-01T00:00:00.000Z');"
         "INSERT INTO fs_snapshot (project_id, relative_path, size, mtime_ms) VALUES ('P', 'node_modules/z.js', 1, 0);");
    outcome(root);
    EXPECT_EQ(text("SELECT group_concat(file_path, ',') FROM (SELECT file_path FROM change_event ORDER BY file_path)"),
              "node_modules/y.js,src/kept.c");
    EXPECT_EQ(text("SELECT count(*) FROM fs_snapshot WHERE relative_path LIKE 'node_modules/%'"), "0");
    EXPECT_EQ(text("SELECT done FROM ignore_purge_done WHERE project_id = 'P'"), "1");

    // Later rows are the live watchers' business; the change purge ran once.
    exec("INSERT INTO change_event (project_id, source, change_type, file_path) VALUES "
         "('P', 'file_watch', 'file_modify', 'node_modules/late.js');");
    outcome(root);
    EXPECT_EQ(text("SELECT count(*) FROM change_event WHERE file_path = 'node_modules/late.js'"), "1");
}

TEST_F(ReconcileProjectTest, AFolderThatCannotBeListedChangesNothingStored) {
    const auto root = folder_.path() / "plain";
    write(root / "a.txt", "a");
    ASSERT_EQ(outcome(root), R"({"source":"Seed","batch_id":null,"counts":{"total":0}})");
    const std::string before = text("SELECT count(*) || ' ' || group_concat(relative_path) FROM fs_snapshot") +
                               text("SELECT fs_snapshot_seeded_at FROM reconcile_state");

    for (const auto& broken : {folder_.path() / "missing", root}) {
        SCOPED_TRACE(broken.string());
        if (broken == root) ::chmod(root.c_str(), 0);
        {
            kestrune::testing::PermissionsBind permissions_bind;
            ASSERT_TRUE(permissions_bind.binding());
            EXPECT_TRUE(outcome(broken).starts_with("error: ")) << outcome(broken);
        }
        EXPECT_EQ(text("SELECT count(*) || ' ' || group_concat(relative_path) FROM fs_snapshot") +
                      text("SELECT fs_snapshot_seeded_at FROM reconcile_state"),
                  before);
        EXPECT_EQ(text("SELECT count(*) FROM change_event"), "0");
    }
    ::chmod(root.c_str(), 0700);
}

}  // namespace
}  // namespace kestrune::services::reconcile

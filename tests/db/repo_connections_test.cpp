// Repository connections: the first connection by age, scan status and scan time updates on a
// named row, and the change of a project's folder, all or nothing with its sync state.
#include <gtest/gtest.h>

#include "db/queries/repo_connections.hpp"
#include "hook_tables_fixture.hpp"

namespace kestrune::db::queries {
namespace {

class RepoConnectionsTest : public testing::HookTablesTest {
protected:
    void SetUp() override {
        run(R"(INSERT INTO repo_connection (id, project_id, path, created_at) VALUES
                 ('new', 'p1', '/w/new', '2026-02-01T00:00:00.000Z'), ('old', 'p1', '/w/old', '2026-01-01T00:00:00.000Z');
               INSERT INTO sync_state (project_id, cloud_project_id, org_id, local_path) VALUES ('p1', 'c1', 'o1', '/w/old');)");
    }
};

TEST_F(RepoConnectionsTest, ReadsTheOldestConnectionAndInsertsIdleOnes) {
    auto first = repo_connection_for_project(conn_, "p1");
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->id, "old");
    EXPECT_EQ((*first)->path, "/w/old");
    EXPECT_EQ((*first)->scan_status, "idle");
    EXPECT_FALSE((*first)->last_scanned_at);
    auto none = repo_connection_for_project(conn_, "p2");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    auto inserted = insert_repo_connection(conn_, "p2", "/w/two");
    ASSERT_TRUE(inserted) << inserted.error().to_string();
    EXPECT_EQ(inserted->id.size(), 32u);
    EXPECT_EQ(inserted->scan_status, "idle");
    EXPECT_TRUE(inserted->created_at.ends_with("Z")) << inserted->created_at;
    // A project that does not exist is refused by the table.
    EXPECT_FALSE(insert_repo_connection(conn_, "nope", "/w"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM repo_connection WHERE project_id = 'nope'"), 0);
}

TEST_F(RepoConnectionsTest, UpdatesNameAnExistingRowAndAKnownStatus) {
    ASSERT_TRUE(set_repo_scan_status(conn_, "old", "scanning"));
    ASSERT_TRUE(touch_repo_last_scanned(conn_, "old"));
    auto row = get_repo_connection(conn_, "old");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->scan_status, "scanning");
    EXPECT_TRUE(row->last_scanned_at);

    const auto missing = set_repo_scan_status(conn_, "gone", "idle");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(missing.error().payload_text(), "repo_connection not found: gone");
    EXPECT_FALSE(touch_repo_last_scanned(conn_, "gone"));
    EXPECT_EQ(get_repo_connection(conn_, "gone").error().payload_text(), "repo_connection not found: gone");
    // A status outside the table's four is the table's refusal.
    const auto refused = set_repo_scan_status(conn_, "old", "done");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(text("SELECT scan_status FROM repo_connection WHERE id = 'old'"), "scanning");
}

TEST_F(RepoConnectionsTest, ChangingTheFolderMovesEveryConnectionAndTheSyncState) {
    auto changed = set_project_local_path(conn_, "p1", "/w/moved");
    ASSERT_TRUE(changed && *changed) << (changed ? "none" : changed.error().to_string());
    EXPECT_EQ((*changed)->id, "old");
    EXPECT_EQ((*changed)->path, "/w/moved");
    EXPECT_EQ(count("SELECT COUNT(*) FROM repo_connection WHERE path = '/w/moved'"), 2);
    EXPECT_EQ(text("SELECT local_path FROM sync_state WHERE project_id = 'p1'"), "/w/moved");

    // The first connection of a project without one; no sync state row is made.
    auto created = set_project_local_path(conn_, "p2", "/w/two");
    ASSERT_TRUE(created && *created);
    EXPECT_EQ((*created)->scan_status, "idle");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state WHERE project_id = 'p2'"), 0);

    // No such project: none, nothing written.
    auto unknown = set_project_local_path(conn_, "nope", "/w/x");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);
    EXPECT_EQ(count("SELECT COUNT(*) FROM repo_connection WHERE path = '/w/x'"), 0);
}

TEST_F(RepoConnectionsTest, AFailedFolderChangeLeavesBothTablesAsTheyWere) {
    // The sync state refuses the change, after the connections were already moved.
    run("CREATE TRIGGER refuse_path BEFORE UPDATE OF local_path ON sync_state BEGIN SELECT RAISE(ABORT, 'no'); END;");
    const auto failed = set_project_local_path(conn_, "p1", "/w/moved");
    ASSERT_FALSE(failed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM repo_connection WHERE path = '/w/moved'"), 0);
    EXPECT_EQ(text("SELECT local_path FROM sync_state WHERE project_id = 'p1'"), "/w/old");
}

}  // namespace
}  // namespace kestrune::db::queries

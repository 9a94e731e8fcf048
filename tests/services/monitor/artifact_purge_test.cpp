// A project's effective agent-artifact paths, and purging pending change events under them.
#include "services/monitor/artifact_purge.hpp"

#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "support/main_db.hpp"

namespace kestrune::services::monitor {
namespace {

// The fixture gives each test a migrated main database, locked for the whole test and seeded with
// projects P and Q. Rows are written as plain SQL through its helpers, then the functions under
// test run on the same connection and the tables are counted again. One test rewrites P's stored
// path list and reads back the effective paths; another fills `change_event` and purges it, with Q
// there to show that a purge stays within its project. Merging the path lists needs no database,
// so that test stands outside the fixture.
class ArtifactPurgeTest : public ::testing::Test {
protected:
    void SetUp() override { sql("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g'), ('Q', 'Q', 'g');"); }
    db::Connection& conn() { return *held_.guard; }
    // A failed ASSERT returns from this helper only; the calling test records the failure and runs
    // on.
    void sql(const std::string& text) { ASSERT_TRUE(conn().execute_batch(text).has_value()); }
    std::int64_t count(const std::string& where) {
        auto value = conn().query_value("SELECT count(*) FROM change_event WHERE " + where);
        // `count(*)` gives one integer row even when nothing matches, so 0 comes back as a value
        // and not as a missing row.
        return std::get<std::int64_t>(**value);
    }
    // The index is appended to `path`, so ("P", "scratch/f", 1001) makes scratch/f0 to
    // scratch/f1000. The arguments are spliced into the SQL as they are and must hold no single
    // quote.
    void add_changes(const std::string& project, const std::string& path, int n, const std::string& action = "pending") {
        for (int i = 0; i < n; ++i) {
            sql("INSERT INTO change_event (project_id, source, change_type, file_path, user_action) VALUES ('" + project +
                "', 'file_watch', 'file_add', '" + path + std::to_string(i) + "', '" + action + "');");
        }
    }

    std::shared_ptr<db::DbMutex> main_ = testing::shared_migrated_main_db();
    // Declared after `main_` because it locks `*main_`; members are destroyed in reverse, so the
    // lock goes before the database reference.
    db::LockResult held_ = db::db_lock_guard(*main_, "test");
};

TEST_F(ArtifactPurgeTest, EffectivePathsReadTheProjectsListOrNothing) {
    struct Case {
        const char* stored;  // SQL literal
        std::vector<std::string> extra;
    };
    // One element of the wrong type discards the whole list: `["a", 1]` gives nothing, not "a".
    const Case cases[] = {
        {"NULL", {}},
        {"'[\"scratch/\", \"**/*.log\"]'", {"scratch/", "**/*.log"}},
        {"'not json'", {}},
        {"'[\"a\", 1]'", {}},
        {"'{\"a\": 1}'", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        sql(std::string("UPDATE project SET agent_artifact_paths = ") + c.stored + " WHERE id = 'P';");
        auto effective = effective_agent_artifact_paths(conn(), "P", {".claude/worktrees/x/"});
        ASSERT_TRUE(effective.has_value()) << effective.error().to_string();
        // The number of built-in paths is fixed here, so adding or removing one means changing it.
        EXPECT_EQ(effective->builtin.size(), 16u);
        EXPECT_EQ(effective->worktrees, std::vector<std::string>{".claude/worktrees/x/"});
        EXPECT_EQ(effective->extra, c.extra);
    }
    // An unreadable list counts as empty, but an unknown project is an error.
    auto missing = effective_agent_artifact_paths(conn(), "ghost", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
}

// The one list the watchers get: every entry normalised, blanks dropped, the first of equal texts
// kept where it first occurs, nothing sorted.
TEST(MergeUniquePathsTest, NormalisesDropsBlanksAndKeepsFirstOccurrences) {
    struct Case {
        const char* name;
        EffectiveAgentArtifactPaths paths;
        std::vector<std::string> merged;
    };
    // In the first case "./.codex/" becomes ".codex/", already present, and "./" becomes blank, so
    // only "build/out/" is added. A lone "." is kept.
    const Case cases[] = {
        {"configured duplicates and blanks",
         {{".claude/tasks/", ".codex/"}, {".worktrees/feat/"}, {"./.codex/", "build\\out\\", "  ", "./"}},
         {".claude/tasks/", ".codex/", ".worktrees/feat/", "build/out/"}},
        {"normalisation", {{}, {}, {" ./a\\b/ ", "././x", ".//y", ".", ".\\z"}}, {"a/b/", "x", "/y", ".", "z"}},
        {"case is kept apart", {{"Docs/"}, {}, {"docs/", "Docs/"}}, {"Docs/", "docs/"}},
        {"a worktree that is also configured", {{}, {"wt/b/", "wt/a/"}, {"wt/a/"}}, {"wt/b/", "wt/a/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_unique_paths(c.paths), c.merged);
    }
}

TEST_F(ArtifactPurgeTest, PurgesOnlyPendingArtifactRowsOfTheProjectInChunks) {
    // Each later group differs from this one in a single respect: the action, the folder or the
    // project.
    add_changes("P", "scratch/f", 1001);
    add_changes("P", "scratch/done", 3, "accepted");
    add_changes("P", "src/m", 2);
    add_changes("Q", "scratch/q", 2);
    const std::vector<std::string> paths = {"scratch/"};
    auto matcher = build_agent_artifact_matcher(paths);
    // Collecting only reads: the purge below still finds all 1001 rows.
    EXPECT_EQ(collect_ignored_pending_change_ids(conn(), "P", matcher)->size(), 1001u);
    auto deleted = purge_ignored_pending_changes(conn(), "P", paths);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().to_string();
    EXPECT_EQ(*deleted, 1001);
    EXPECT_EQ(count("project_id = 'P' AND user_action = 'accepted'"), 3);
    EXPECT_EQ(count("project_id = 'P' AND user_action = 'pending'"), 2);
    EXPECT_EQ(count("project_id = 'Q'"), 2);
    EXPECT_EQ(*purge_ignored_pending_changes(conn(), "P", paths), 0);
}

}  // namespace
}  // namespace kestrune::services::monitor

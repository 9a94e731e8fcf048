// Ledger paths recorded under a nested work tree, made relative to that work tree (schema_v38).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "migration_test_support.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::testing {
namespace {

TEST(MigrationWorktrees, NormalizeRootPath) {
    EXPECT_EQ(schema::normalize_root_path("  C:\\Repo\\ "), "C:/Repo");
    EXPECT_EQ(schema::normalize_root_path("\\\\?\\C:\\Repo"), "C:/Repo");
    EXPECT_EQ(schema::normalize_root_path("\xC2\xA0/a/b//\xE3\x80\x80"), "/a/b");
    EXPECT_EQ(schema::normalize_root_path("///"), "");
}

// Stops just short of schema_v38, so the rows are in place before the step under test is called by
// hand.
TEST(MigrationWorktrees, RecordedWorktreeRowsBecomeRelative) {
    kestrune::testing::TempFolder folder("db");
    auto c = open_plain(folder / "kestrune.db");
    ASSERT_TRUE(ok(run_steps_until(c, "schema_v38")));
    ASSERT_TRUE(ok(c.execute_batch(R"sql(
        INSERT INTO project (id, name, goal_statement) VALUES ('p','P','g');
        INSERT INTO repo_connection (project_id, path) VALUES ('p', 'C:\Repo\');
        INSERT INTO write_ledger (id, project_id, session_id, worktree_root, tool, path, kind, ts) VALUES
          ('case', 'p', 's', 'c:\repo\.worktrees\feat', 'Write', '.worktrees/feat/src/a.rs', 'file', 't'),
          ('upper', 'p', 's', 'c:\repo\.worktrees\feat', 'Write', '.Worktrees/feat/src/a.rs', 'file', 't'),
          ('exact', 'p', 's', 'c:\repo\.worktrees\feat', 'Write', '.worktrees/feat/', 'file', 't'),
          ('same', 'p', 's', 'C:\Repo', 'Write', 'src/b.rs', 'file', 't'),
          ('ext', 'p', 's', '\\?\C:\Repo\.worktrees\x', 'Write', '.worktrees/x/y.rs', 'file', 't'),
          ('fee', 'p', 's', 'C:\Repo\.worktrees\fée', 'Write', '.worktrees/fée/zé.rs', 'file', 't'),
          ('shell', 'p', 's', 'c:\repo\.worktrees\feat', 'Bash', '.worktrees/feat/run.sh', 'shell', 't');
    )sql")));
    ASSERT_TRUE(ok(schema::schema_v38(c)));
    struct Case { const char* id; const char* path; const char* raw; };
    // Four rows stay as recorded: 'upper' because the path's own prefix is compared with case,
    // 'exact' because nothing would remain after the cut, 'same' because its root is the
    // repository itself, and 'shell', which differs from 'case' in tool, kind and file name.
    const Case cases[] = {
        {"case", "src/a.rs", ".worktrees/feat/src/a.rs"},
        {"upper", ".Worktrees/feat/src/a.rs", ".Worktrees/feat/src/a.rs"},
        {"exact", ".worktrees/feat/", ".worktrees/feat/"},
        {"same", "src/b.rs", "src/b.rs"},
        {"ext", "y.rs", ".worktrees/x/y.rs"},
        {"fee", "zé.rs", ".worktrees/fée/zé.rs"},
        {"shell", ".worktrees/feat/run.sh", ".worktrees/feat/run.sh"},
    };
    // The recorded path must survive in path_raw for each row, including those whose path did not
    // change.
    for (const auto& tc : cases) {
        EXPECT_EQ(query_text(c, fmt::format("SELECT path FROM write_ledger WHERE id='{}'", tc.id)), tc.path) << tc.id;
        EXPECT_EQ(query_text(c, fmt::format("SELECT path_raw FROM write_ledger WHERE id='{}'", tc.id)), tc.raw) << tc.id;
    }
    // Nothing left to do: the next run only probes.
    ASSERT_TRUE(ok(schema::schema_v38(c)));
    EXPECT_EQ(query_text(c, "SELECT path FROM write_ledger WHERE id='case'"), "src/a.rs");
}

}  // namespace
}  // namespace kestrune::db::testing

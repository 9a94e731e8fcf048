// The ledger lookups that run under the lock on every hook call: their plans stay on their
// indexes, and the per-path table behind "paths written lately" answers exactly what the ledger
// holds, whatever inserts, updates or deletes its rows, and for ledgers older than the table.
#include <gtest/gtest.h>

#include "db/queries/sessions.hpp"
#include "db/queries/touches.hpp"
#include "db/queries/write_ledger.hpp"
#include "db/queries/write_ledger_reads.hpp"
#include "db/schema/write_ledger_lookups.hpp"
#include "hook_tables_fixture.hpp"
#include "support/query_rows.hpp"

namespace kestrune::db::queries {
namespace {

class WriteLedgerLookupsTest : public testing::HookTablesTest {
protected:
    WriteLedgerLookupsTest() {
        for (const char* project : {"p1", "p2"}) {
            const std::string session = std::string("s-") + project;
            EXPECT_TRUE(upsert_agent_session(conn_, {session, project, "claude", days_ago(1), std::nullopt, std::nullopt}));
        }
    }

    // The plan's detail lines, one per step.
    std::vector<std::string> plan(std::string_view sql) {
        std::vector<std::string> details;
        for (const std::string& row : kestrune::testing::query_rows(conn_, "EXPLAIN QUERY PLAN " + std::string(sql))) {
            details.push_back(row.substr(row.rfind('|') + 1));
        }
        return details;
    }

    // A ledger row written straight into the table, as the ledger's triggers see any writer.
    void ledger_row(std::string_view id, std::string_view project, std::string_view path, std::string_view kind,
                    int days) {
        run("INSERT INTO write_ledger (id, project_id, session_id, tool, path, kind, ts, path_raw) VALUES ('" +
            std::string(id) + "', '" + std::string(project) + "', 's-" + std::string(project) + "', 'Edit', '" +
            std::string(path) + "', '" + std::string(kind) + "', '" + days_ago(days) + "', '" + std::string(path) + "')");
    }

    // What the per-path table must answer: the distinct paths of file writes since the bound.
    std::vector<std::string> from_ledger(std::string_view project, int days) {
        return kestrune::testing::query_rows(
            conn_, "SELECT DISTINCT path FROM write_ledger WHERE project_id = '" + std::string(project) +
                       "' AND kind = 'file' AND ts >= '" + days_ago(days) + "' ORDER BY path");
    }
    std::vector<std::string> lately(std::string_view project, int days) {
        auto paths = write_ledger_paths_since(conn_, project, days_ago(days));
        EXPECT_TRUE(paths) << paths.error().to_string();
        return paths.value_or(std::vector<std::string>{"<error>"});
    }
    void expect_matches_ledger(std::string_view step) {
        for (const char* project : {"p1", "p2"}) {
            for (int days : {1, 3, 5, 8, 100}) {
                EXPECT_EQ(lately(project, days), from_ledger(project, days))
                    << step << ", project " << project << ", since " << days << " days";
            }
        }
    }
};

TEST_F(WriteLedgerLookupsTest, HookCallLookupsSeekTheirIndexes) {
    // Newest first from the path's own writes, with no sort: the first of the work tree ends it.
    EXPECT_EQ(plan(kPriorBlobLookup), std::vector<std::string>{"SEARCH write_ledger USING INDEX write_ledger_file_path_ts_idx "
                                                               "(project_id=? AND path=?)"});
    EXPECT_EQ(plan(kShellTouchLookup), std::vector<std::string>{"SEARCH session_touch USING INDEX "
                                                                "idx_session_touch_project_ts (project_id=? AND ts=?)"});
    EXPECT_EQ(plan(kPathsSinceLookup),
              std::vector<std::string>{"SEARCH write_ledger_file_path USING PRIMARY KEY (project_id=?)"});
    // The two indexes that hold only some rows must still be the ones these lookups seek.
    EXPECT_EQ(plan(kFirstUnconfirmedLookup),
              std::vector<std::string>{"SEARCH write_ledger USING INDEX write_ledger_subagent_idx "
                                       "(project_id=? AND session_id=? AND agent_id=?)"});
    EXPECT_EQ(plan(kByPathAndBlobLookup),
              (std::vector<std::string>{"SEARCH write_ledger USING INDEX write_ledger_blob_idx "
                                        "(project_id=? AND path=? AND blob_oid=?)",
                                        "USE TEMP B-TREE FOR ORDER BY"}));
}

TEST_F(WriteLedgerLookupsTest, AnOlderFilesFullIndexesGiveWayToTheirPartialForms) {
    // A file from before the step: the ledger's blob and agent indexes hold every row, a
    // project's connections are indexed by project alone, and the ledger and the touches each
    // have an index by path that another index serves as well.
    run("DROP INDEX write_ledger_blob_idx; DROP INDEX write_ledger_subagent_idx;"
        "DROP INDEX idx_repo_connection_project_created;"
        "CREATE INDEX write_ledger_oid_idx ON write_ledger(project_id, path, blob_oid);"
        "CREATE INDEX write_ledger_agent_idx ON write_ledger(project_id, session_id, agent_id, ts);"
        "CREATE INDEX idx_repo_connection_project ON repo_connection(project_id);"
        "CREATE INDEX write_ledger_prior_blob_idx ON write_ledger(project_id, path, worktree_root, ts) "
        "WHERE kind = 'file' AND blob_oid IS NOT NULL;"
        "CREATE INDEX idx_session_touch_path ON session_touch(project_id, path, ts);");
    const std::string at = days_ago(1);
    NewWriteLedgerEntry write{"p1", "s-p1", "t1", "sub-1", std::nullopt, std::nullopt, "Write", "src/a.ts", "blob-a",
                              WriteKind::File, std::nullopt, at};
    auto inserted = insert_write_ledger_entry(conn_, write, "src/a.ts");
    ASSERT_TRUE(inserted) << inserted.error().to_string();
    NewWriteLedgerEntry shell{"p1", "s-p1", "t1", std::nullopt, std::nullopt, std::nullopt, "Bash", "src",
                              std::nullopt, WriteKind::Shell, std::nullopt, at};
    inserted = insert_write_ledger_entry(conn_, shell, "src");
    ASSERT_TRUE(inserted) << inserted.error().to_string();
    const std::string indexes = "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = "
                                "'index' AND tbl_name IN ('write_ledger', 'repo_connection', 'session_touch') "
                                "AND sql IS NOT NULL ORDER BY name)";
    for (const char* run_name : {"first run", "second run"}) {
        ASSERT_TRUE(schema::ensure_write_ledger_lookups(conn_)) << run_name;
        EXPECT_EQ(text(indexes), "idx_repo_connection_project_created idx_session_touch_project_ts "
                                 "idx_session_touch_session idx_write_ledger_task write_ledger_blob_idx "
                                 "write_ledger_file_path_ts_idx write_ledger_project_ts_idx "
                                 "write_ledger_session_ts_idx write_ledger_subagent_idx")
            << run_name;
        // Only the rows the partial indexes can be asked for are in them.
        EXPECT_EQ(count("SELECT COUNT(*) FROM write_ledger INDEXED BY write_ledger_blob_idx "
                        "WHERE project_id = 'p1' AND path IN ('src/a.ts', 'src') AND blob_oid IS NOT NULL"),
                  1)
            << run_name;
        auto bound = first_unconfirmed_bound_write(conn_, "p1", "s-p1", "sub-1");
        ASSERT_TRUE(bound) << bound.error().to_string();
        ASSERT_TRUE(bound->has_value()) << run_name;
        EXPECT_EQ((*bound)->path, "src/a.ts") << run_name;
        auto by_blob = write_by_path_and_blob(conn_, "p1", "src/a.ts", "blob-a", std::nullopt,
                                              [](std::string_view folder) { return std::string(folder); });
        ASSERT_TRUE(by_blob) << by_blob.error().to_string();
        EXPECT_TRUE(by_blob->has_value()) << run_name;
    }
}

TEST_F(WriteLedgerLookupsTest, RecentPathsFollowEveryChangeOfTheLedger) {
    struct Step {
        const char* name;
        std::string sql;
    };
    ledger_row("a-old", "p1", "src/a.ts", "file", 10);
    ledger_row("a-new", "p1", "src/a.ts", "file", 2);
    ledger_row("b", "p1", "src/b.ts", "file", 4);
    ledger_row("shell", "p1", "src", "shell", 1);
    ledger_row("c", "p2", "src/a.ts", "file", 6);
    expect_matches_ledger("inserts");
    const Step steps[] = {
        {"the latest write of a path deleted", "DELETE FROM write_ledger WHERE id = 'a-new'"},
        {"an older write deleted", "DELETE FROM write_ledger WHERE id = 'a-old'"},
        {"a path's last write deleted", "DELETE FROM write_ledger WHERE id = 'b'"},
        {"a write renamed", "UPDATE write_ledger SET path = 'src/c.ts' WHERE id = 'c'"},
        {"a write re-timed", "UPDATE write_ledger SET ts = '" + days_ago(7) + "' WHERE id = 'c'"},
        {"a shell row turned into a file write", "UPDATE write_ledger SET kind = 'file' WHERE id = 'shell'"},
        {"a file write turned into a shell row", "UPDATE write_ledger SET kind = 'shell' WHERE id = 'c'"},
        {"a write moved to another project", "UPDATE write_ledger SET project_id = 'p2', session_id = 's-p2' "
                                             "WHERE id = 'shell'"},
        {"old rows pruned", "DELETE FROM write_ledger WHERE ts < '" + days_ago(5) + "'"},
        {"a project deleted", "DELETE FROM project WHERE id = 'p2'"},
    };
    for (const Step& step : steps) {
        run(step.sql);
        expect_matches_ledger(step.name);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM write_ledger_file_path WHERE project_id = 'p2'"), 0);
}

TEST_F(WriteLedgerLookupsTest, InsertsKeepTheLatestTimeOfEachPath) {
    // Out of order: a late report of an older write must not hide the newer one.
    ledger_row("new", "p1", "src/a.ts", "file", 1);
    ledger_row("late", "p1", "src/a.ts", "file", 9);
    EXPECT_EQ(lately("p1", 2), std::vector<std::string>{"src/a.ts"});
    EXPECT_EQ(text("SELECT last_ts FROM write_ledger_file_path WHERE path = 'src/a.ts'"),
              text("SELECT ts FROM write_ledger WHERE id = 'new'"));
}

TEST_F(WriteLedgerLookupsTest, ALedgerOlderThanTheTableIsReadIntoItOnce) {
    ledger_row("a", "p1", "src/a.ts", "file", 2);
    ledger_row("b", "p2", "src/b.ts", "file", 9);
    // A file from before the step: the ledger has rows, the table and its triggers do not exist.
    run("DROP TRIGGER write_ledger_file_path_insert; DROP TRIGGER write_ledger_file_path_delete;"
        "DROP TRIGGER write_ledger_file_path_update; DROP TABLE write_ledger_file_path;");
    ledger_row("c", "p1", "src/c.ts", "file", 1);
    ASSERT_TRUE(schema::ensure_write_ledger_lookups(conn_));
    expect_matches_ledger("first run");
    ASSERT_TRUE(schema::ensure_write_ledger_lookups(conn_));
    expect_matches_ledger("second run");
    EXPECT_EQ(count("SELECT COUNT(*) FROM write_ledger_file_path"), 3);
}

}  // namespace
}  // namespace kestrune::db::queries

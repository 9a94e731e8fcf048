// The complete migration list over a new file, a file left by an older build, a file of a newer
// build and a run that fails half-way.
#include <cstdlib>

#include <gtest/gtest.h>

#include "migration_test_support.hpp"

namespace kestrune::db::testing {
namespace {

// A repository with a linked work tree nested at .worktrees/feat, made with the git CLI.
std::filesystem::path make_repo_with_worktree(const std::filesystem::path& dir) {
    const auto repo = dir / "repo";
    std::filesystem::create_directories(repo);
    const std::string git = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=t -c user.email=t@e -C '" +
                            repo.string() + "' ";
    const std::string script = git + "init -q && " + git + "commit -q --allow-empty -m init && " + git +
                               "worktree add -q .worktrees/feat 2>/dev/null";
    EXPECT_EQ(std::system(script.c_str()), 0);
    return repo;
}

TEST(MigrationFullRun, NewFileGetsEveryTableVersionAndTriggersAndSecondRunChangesNothing) {
    TempDir dir;
    auto conn = open_db(dir.path() / "kestrune.db");
    ASSERT_TRUE(ok(run_full_migration(conn)));

    EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 42);
    for (const char* table :
         {"drift_baseline", "drift_report", "enforcement_proposal", "receipt_dismissal", "active_ticket_history",
          "write_ledger", "interrupt_bucket", "related_project", "reconcile_state", "claim_labels", "agent_session",
          "session_touch", "work_intent", "ticket_receipt", "receipt_verdict", "session_utterance", "policy_ledger",
          "policy_week", "policy_calibration", "canary", "canary_slots", "receipt_zerk_check", "risk_scan_note",
          "pending_move", "ticketless_risk_notice", "hook_trigger", "zerk_packet", "flag_action"}) {
        EXPECT_EQ(int_of(conn, fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='{}'", table)), 1)
            << table;
    }
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name LIKE 'trg_%_fts_delete'"), 4);
    // Columns appended by the later steps, spot-checked at the end of their tables.
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM pragma_table_info('write_ledger') WHERE name IN ('bound_by_confirmation','path_raw')"), 2);
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM pragma_table_info('project') WHERE name IN ('mcp_token','drift_threshold','repo_rescan_cadence','zerk_max_file_guard')"), 4);
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM pragma_table_info('claim_labels') WHERE name IN ('belongs_to_task_id','source','interrupt_receipt_id','evidence_json','packet_hash')"), 5);
    EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM taxonomy_entry WHERE project_id IS NULL"), 199);
    // The stored texts later steps search for.
    EXPECT_NE(stored_sql(conn, "pending_move").find("'agent_justify','same_blob','user'"), std::string::npos);
    EXPECT_NE(stored_sql(conn, "canary_slots").find("'positive', 'negative'"), std::string::npos);
    EXPECT_NE(stored_sql(conn, "receipt_verdict").find("'on_plan','off_plan','fix_spec'"), std::string::npos);

    const auto before = schema_and_counts(conn);
    ASSERT_TRUE(ok(run_full_migration(conn)));
    EXPECT_EQ(schema_and_counts(conn), before);
    EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 42);
}

TEST(MigrationFullRun, NewerVersionIsRunThroughAndLeftAt42) {
    TempDir dir;
    auto conn = open_db(dir.path() / "kestrune.db");
    ASSERT_TRUE(ok(conn.execute_batch("PRAGMA user_version = 43;")));
    ASSERT_TRUE(ok(run_full_migration(conn)));
    EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 42);
}

class LegacyFile : public ::testing::Test {
protected:
    void SetUp() override {
        repo_ = make_repo_with_worktree(dir_.path());
        auto sql = read_fixture("legacy_main.sql");
        ASSERT_FALSE(sql.empty());
        replace_all(sql, "@REPO@", repo_.string());
        conn_ = std::make_unique<Connection>(open_db(dir_.path() / "kestrune.db"));
        ASSERT_TRUE(ok(conn_->execute_batch(sql)));
    }
    TempDir dir_;
    std::filesystem::path repo_;
    std::unique_ptr<Connection> conn_;
};

TEST_F(LegacyFile, ReachesTheCurrentShapeKeepingItsRows) {
    Connection& c = *conn_;
    ASSERT_TRUE(ok(run_full_migration(c)));
    EXPECT_EQ(int_of(c, "PRAGMA user_version"), 42);

    // Task statuses mapped, every task numbered newest first, its trigger back.
    EXPECT_EQ(text_of(c, "SELECT status FROM task WHERE id='t-complete'"), "done");
    EXPECT_EQ(text_of(c, "SELECT status FROM task WHERE id='t-blocked'"), "pending");
    EXPECT_EQ(text_of(c, "SELECT status FROM task WHERE id='t-skipped'"), "backlog");
    EXPECT_EQ(text_of(c, "SELECT status FROM task WHERE id='t-progress'"), "in_progress");
    EXPECT_EQ(int_of(c, "SELECT task_order FROM task WHERE id='t-progress'"), 1);
    EXPECT_EQ(int_of(c, "SELECT task_order FROM task WHERE id='t-complete'"), 4);
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM sqlite_master WHERE name='trg_task_fts_delete'"), 1);
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM sqlite_master WHERE name='idx_task_phase'"), 1);

    // Older projects start with the report hook off and get a token.
    EXPECT_EQ(int_of(c, "SELECT report_hook_enabled FROM project WHERE id='p1'"), 0);
    EXPECT_EQ(int_of(c, "SELECT length(mcp_token) FROM project WHERE id='p1'"), 64);

    // The hook keeps its action without the CHECK; ingestion rows survive three rebuilds.
    EXPECT_EQ(text_of(c, "SELECT action FROM hook WHERE id='h1'"), "block");
    EXPECT_EQ(stored_sql(c, "hook").find("action IN ('allow', 'warn', 'block')"), std::string::npos);
    EXPECT_EQ(text_of(c, "SELECT scope_level FROM ingestion_item WHERE id='ii1'"), "project");
    EXPECT_TRUE(ok(c.execute_batch("INSERT INTO ingestion_item (project_id, scan_id, pass, category, source_path, title) "
                                   "VALUES ('p1', 's2', 2, 'relationship', 'a', 'b')")));
    EXPECT_TRUE(is_null(c, "SELECT processed_at FROM ingestion_gap WHERE id='ig1'"));

    // The edge keeps its id and the change event still points at it.
    EXPECT_EQ(text_of(c, "SELECT origin FROM context_edge WHERE id='e1'"), "manual");
    EXPECT_EQ(text_of(c, "SELECT created_at FROM context_edge WHERE id='e1'"), "2024-02-01T00:00:00.000Z");
    EXPECT_EQ(text_of(c, "SELECT prior_edge_id FROM edge_change_event WHERE id='ece1'"), "e1");

    // Verdicts keep rowids, and admit 'not_mine'.
    EXPECT_EQ(int_of(c, "SELECT rowid FROM receipt_verdict WHERE id='v-second'"), 9);
    EXPECT_NE(stored_sql(c, "receipt_verdict").find("'not_mine'"), std::string::npos);
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM sqlite_master WHERE name='idx_receipt_verdict_receipt'"), 1);

    // Old risk notes are discarded; old pending moves are kept and admit 'user'.
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM risk_scan_note"), 0);
    EXPECT_EQ(text_of(c, "SELECT status FROM pending_move WHERE id='pm1'"), "confirmed");
    EXPECT_NE(stored_sql(c, "pending_move").find("'user'"), std::string::npos);

    // Sealing columns in order after the old ones.
    EXPECT_EQ(text_of(c, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('sync_op') WHERE cid >= 13 ORDER BY cid)"),
              "dek_v,nonce,prev_hash,op_hash,sig,verified_at");

    // Ledger rows under the nested work tree become relative to it.
    EXPECT_EQ(text_of(c, "SELECT path FROM write_ledger WHERE id='w-nested'"), "src/lib.rs");
    EXPECT_EQ(text_of(c, "SELECT path_raw FROM write_ledger WHERE id='w-nested'"), ".worktrees/feat/src/lib.rs");
    const auto root = text_of(c, "SELECT worktree_root FROM write_ledger WHERE id='w-nested'");
    EXPECT_TRUE(root.ends_with(".worktrees/feat")) << root;
    EXPECT_EQ(text_of(c, "SELECT path FROM write_ledger WHERE id='w-shell'"), ".worktrees/feat/build.sh");
    EXPECT_EQ(text_of(c, "SELECT path_raw FROM write_ledger WHERE id='w-gone'"), ".worktrees/gone/x.rs");
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM write_ledger WHERE path_raw IS NULL"), 0);

    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
    const auto before = schema_and_counts(c);
    ASSERT_TRUE(ok(run_full_migration(c)));
    EXPECT_EQ(schema_and_counts(c), before);
}

TEST_F(LegacyFile, FailureMidwayKeepsEarlierWorkAndVersionAndNextRunCompletes) {
    Connection& c = *conn_;
    // A table squatting on the name of a later rebuild's scratch table makes that step fail.
    ASSERT_TRUE(ok(c.execute_batch("CREATE TABLE receipt_verdict_new (x);")));
    auto failed = run_full_migration(c);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(int_of(c, "PRAGMA user_version"), 17);
    EXPECT_EQ(int_of(c, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(text_of(c, "SELECT status FROM task WHERE id='t-complete'"), "done");  // earlier work stays
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM sqlite_master WHERE name='trg_task_fts_delete'"), 0);

    ASSERT_TRUE(ok(c.execute_batch("DROP TABLE receipt_verdict_new;")));
    ASSERT_TRUE(ok(run_full_migration(c)));
    EXPECT_EQ(int_of(c, "PRAGMA user_version"), 42);
    EXPECT_NE(stored_sql(c, "receipt_verdict").find("'not_mine'"), std::string::npos);
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM receipt_verdict"), 2);
}

}  // namespace
}  // namespace kestrune::db::testing

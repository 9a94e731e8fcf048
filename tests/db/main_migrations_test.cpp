// The main database's migration history on real files: what a new file gets, what a file left by
// an older build becomes, a file marked by a newer build, and a run that fails half-way.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "migration_test_support.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/test_paths.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::testing {
namespace {

using kestrune::testing::migrated_main_db;
using kestrune::testing::TempFolder;
using schema::kMainDbSchemaVersion;

// Lies in the source tree, so a rewriting run changes the very file that later runs compare with.
const std::filesystem::path kGoldenPath = kestrune::testing::source_dir() / "tests/db/golden/main_schema.txt";

// True when `wanted` appears in `names` in this order (other names may sit between them).
bool in_order(const std::vector<std::string>& names, const std::vector<std::string>& wanted) {
    // The position only moves forward: each search starts just after the last match. For the names
    // a, x, b, the wanted list a, b is found, but b, a is not, because nothing follows b. An empty
    // wanted list is true.
    auto at = names.begin();
    for (const auto& name : wanted) {
        at = std::find(at, names.end(), name);
        if (at == names.end()) return false;
        ++at;
    }
    return true;
}

// A failed ASSERT here ends only this helper; the calling test is marked as failed but goes on.
// Tests that expect the run to fail call schema::migrate_main_db themselves and look at its
// result.
void migrate(Connection& conn) {
    auto r = schema::migrate_main_db(conn);
    ASSERT_TRUE(r) << r.error().to_string();
}

// A file as the runner leaves a new one.
class NewFile : public ::testing::Test {
protected:
    // The folder has to stay declared before the connection: the connection's initialiser uses its
    // path, and members are destroyed in reverse, so the database is closed before its folder
    // goes.
    TempFolder folder_{"db"};
    Connection conn_ = migrated_main_db(folder_ / "kestrune.db");
};

TEST_F(NewFile, MatchesTheGoldenSchema) {
    EXPECT_EQ(query_int(conn_, "PRAGMA user_version"), kMainDbSchemaVersion);
    EXPECT_EQ(query_text(conn_, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_int(conn_, "PRAGMA foreign_keys"), 1);

    const std::string actual = dump_schema(conn_);
    // The variable only has to exist; its value is not looked at. The temporary stream is closed
    // at the end of its statement, so the file is complete, and the test then counts as skipped,
    // since it compared nothing.
    if (std::getenv("KESTRUNE_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(kGoldenPath) << actual;
        GTEST_SKIP() << "golden file rewritten: " << kGoldenPath;
    }
    std::ifstream in(kGoldenPath);
    ASSERT_TRUE(in) << "missing golden file " << kGoldenPath << " (run with KESTRUNE_UPDATE_GOLDEN=1)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str());
}

TEST_F(NewFile, HasEveryTableIndexTriggerAndSeed) {
    for (const char* table : {"project", "phase", "task", "task_comment", "decision_log", "context_node", "context_edge",
                              "file_mapping", "hook", "taxonomy_entry", "change_event", "repo_connection",
                              "fs_snapshot", "ingestion_item", "ingestion_gap", "specs_entry", "specs_fts", "topology_node",
                              "topology_edge", "topology_extraction_run", "edge_change_event", "edge_derive_run",
                              "task_report", "sync_op", "sync_chain_head", "sync_state", "sync_conflict", "device",
                              // tables of the later steps
                              "drift_baseline", "drift_report", "enforcement_proposal", "receipt_dismissal",
                              "active_ticket_history", "write_ledger", "interrupt_bucket", "related_project",
                              "reconcile_state", "claim_labels", "agent_session", "session_touch", "work_intent",
                              "ticket_receipt", "receipt_verdict", "session_utterance", "policy_ledger", "policy_week",
                              "policy_calibration", "canary", "canary_slots", "receipt_zerk_check", "risk_scan_note",
                              "pending_move", "ticketless_risk_notice", "hook_trigger", "zerk_packet", "flag_action"}) {
        EXPECT_TRUE(object_exists(conn_, "table", table)) << table;
    }
    for (const char* trigger :
         {"trg_project_fts_delete", "trg_phase_fts_delete", "trg_task_fts_delete", "trg_context_node_fts_delete"}) {
        EXPECT_TRUE(object_exists(conn_, "trigger", trigger)) << trigger;
    }
    // The four names above could all exist beside a fifth trigger of the same pattern. The count
    // rules that out.
    EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name LIKE 'trg_%_fts_delete'"), 4);
    for (const char* index :
         {"idx_task_comment_task", "idx_fs_snapshot_project", "idx_phase_project", "idx_phase_order", "idx_task_phase_page",
          "idx_decision_project", "idx_decision_task", "idx_hook_project", "idx_context_node_project",
          "idx_context_node_scope", "idx_context_edge_source", "idx_context_edge_target", "idx_file_mapping_project",
          "idx_file_mapping_normalized", "idx_taxonomy_unique", "idx_taxonomy_synonym", "idx_taxonomy_canonical",
          "idx_taxonomy_project", "idx_change_event_project", "idx_change_event_session",
          "idx_change_event_classification", "idx_change_event_user_action", "idx_change_event_batch",
          "idx_change_event_file", "idx_change_event_timestamp", "idx_repo_connection_project_created",
          "idx_ingestion_item_project", "idx_ingestion_item_scan", "idx_ingestion_item_status", "idx_ingestion_gap_scan",
          "idx_topology_node_project", "idx_topology_node_kind", "idx_topology_node_file", "idx_topology_edge_project",
          "idx_topology_edge_source", "idx_topology_edge_target", "idx_topology_edge_extractor",
          "idx_topology_extraction_run_project", "idx_edge_change_event_pending", "idx_edge_derive_run_project",
          "task_report_task_id_idx", "idx_sync_op_project_seq", "idx_sync_op_outbox", "idx_sync_op_entity_create",
          "idx_sync_conflict_pending"}) {
        EXPECT_TRUE(object_exists(conn_, "index", index)) << index;
    }
    // Columns appended by the later steps, spot-checked at the end of their tables.
    const struct {
        const char* table;
        std::vector<std::string> appended;
    } appended[] = {
        {"write_ledger", {"bound_by_confirmation", "path_raw"}},
        {"project", {"mcp_token", "drift_threshold", "repo_rescan_cadence", "zerk_max_file_guard"}},
        {"claim_labels", {"belongs_to_task_id", "source", "interrupt_receipt_id", "evidence_json", "packet_hash"}},
    };
    for (const auto& a : appended) {
        const auto names = column_names(conn_, a.table);
        // The lookup asks only whether each column exists, not where it stands in the table.
        for (const auto& column : a.appended) {
            EXPECT_NE(std::find(names.begin(), names.end(), column), names.end()) << a.table << "." << column;
        }
    }
    // Rows without a project are the seeds every project shares. Adding or removing a seed entry
    // means changing this number too.
    EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM taxonomy_entry WHERE project_id IS NULL"), 199);

    // The stored texts carry the substrings that later shape tests search for.
    const struct {
        const char* object;
        const char* text;
        bool present;
    } texts[] = {
        {"ingestion_item", "'schema', 'structure', 'environment', 'route'", true},
        {"ingestion_item", "'route', 'ci'", true},
        {"ingestion_item", "'relationship'", true},
        {"context_edge", "origin TEXT", true},
        {"context_edge", "'related_to'", true},
        {"hook", "action IN (", false},
        {"task", "'backlog'", true},
        {"task", "'review'", true},
        {"task", "'complete'", false},
        {"specs_fts", "porter", true},
        {"pending_move", "'agent_justify','same_blob','user'", true},
        {"canary_slots", "'positive', 'negative'", true},
        {"receipt_verdict", "'on_plan','off_plan','fix_spec'", true},
    };
    // The third field says whether the text must be there or must be gone. For example, the task
    // table has to name 'backlog' but no longer 'complete', and the hook table may have no list of
    // allowed actions.
    for (const auto& t : texts) {
        EXPECT_EQ(stored_sql(conn_, t.object).find(t.text) != std::string::npos, t.present) << t.object << ": " << t.text;
    }
}

TEST_F(NewFile, SecondRunChangesNoSchemaAndNoRows) {
    // Projects always carry their MCP token; a second run would otherwise mint one.
    exec(conn_, R"(INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('p1', 'P', 'g', 'tok');
                   INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);
                   INSERT INTO task (id, phase_id, name, task_order) VALUES ('t1', 'ph1', 'T', 1);
                   INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id)
                       SELECT 'm1', 'p1', 'src\**', 'n1' WHERE 0;
                   INSERT INTO sync_op (op_id, project_id, device_id, counter, kind, entity, entity_id, actor)
                       VALUES ('o1', 'p1', 'd1', 1, 'create', 'project', 'p1', 'user');)");
    // Both dumps are taken after the inserts and before the run, so they hold rows a rebuild or a
    // repeated seeding could disturb.
    const std::string schema_before = dump_schema(conn_);
    const std::string rows_before = dump_rows(conn_);
    // The schema cookie moves on any DROP or CREATE, even one that restores the same text: a run
    // over a current file must not write it (it precedes the health check of a possibly damaged file).
    const auto cookie_before = query_int(conn_, "PRAGMA schema_version");
    migrate(conn_);
    EXPECT_EQ(query_int(conn_, "PRAGMA schema_version"), cookie_before);
    EXPECT_EQ(dump_schema(conn_), schema_before);
    EXPECT_EQ(dump_rows(conn_), rows_before);
    EXPECT_EQ(query_int(conn_, "PRAGMA user_version"), kMainDbSchemaVersion);
}

TEST_F(NewFile, NormalisedMappingIndexIsReplacedWhenItsExpressionIsOld) {
    // The old index has the same name as the current one, so creating it only if it is absent
    // would leave this form in place. The run has to compare the stored text.
    exec(conn_, "DROP INDEX idx_file_mapping_normalized;"
                "CREATE INDEX idx_file_mapping_normalized ON file_mapping(project_id, LOWER(glob_pattern));");
    migrate(conn_);
    // The doubled backslash is one backslash in the SQL. The full expression turns ' Src\A ' into
    // 'src/a', so spellings of one path meet in one key; the old form changed case only and would
    // keep ' src\a ' apart.
    EXPECT_EQ(stored_sql(conn_, "idx_file_mapping_normalized"),
              "CREATE INDEX idx_file_mapping_normalized ON file_mapping(project_id, "
              "LOWER(TRIM(REPLACE(glob_pattern, '\\', '/'))))");
}

// The row delete triggers of earlier builds, which read the full-text index for each deleted row.
constexpr std::string_view kMatchingTaskTrigger = R"sql(
CREATE TRIGGER trg_task_fts_delete BEFORE DELETE ON task BEGIN
    DELETE FROM specs_fts WHERE rowid IN (SELECT rowid FROM specs_fts WHERE specs_fts MATCH 'entity_id : "' || replace(OLD.id, '"', '""') || '"')
        AND entity_type = 'task' AND entity_id = OLD.id AND OLD.id GLOB '*[0-9A-Za-z]*';
    DELETE FROM specs_fts WHERE entity_type = 'task' AND entity_id = OLD.id AND NOT OLD.id GLOB '*[0-9A-Za-z]*';
END;
)sql";

TEST_F(NewFile, SearchDeleteTriggersOfAnEarlierFormAreReplaced) {
    // The first form compares every search row with the deleted id. The second finds the row
    // through MATCH when the id has a letter or digit, and compares directly otherwise, because an
    // id of punctuation alone gives the tokenizer no word to search for.
    for (std::string_view earlier : {std::string_view("CREATE TRIGGER trg_task_fts_delete BEFORE DELETE ON task BEGIN "
                                                      "DELETE FROM specs_fts WHERE entity_type = 'task' AND entity_id = OLD.id; END;"),
                                     kMatchingTaskTrigger}) {
        exec(conn_, "DROP TRIGGER trg_task_fts_delete;" + std::string(earlier));
        // Only the task trigger is put back to an old form. The phase trigger's text is kept to
        // show that the run replaces what is outdated and nothing else.
        const std::string phase_trigger = stored_sql(conn_, "trg_phase_fts_delete");
        migrate(conn_);
        // Neither earlier form mentions specs_entry, so finding this text proves the replacement.
        // The current trigger deletes the entry row, and the search index follows from that.
        EXPECT_NE(stored_sql(conn_, "trg_task_fts_delete").find("DELETE FROM specs_entry"), std::string::npos) << earlier;
        EXPECT_EQ(stored_sql(conn_, "trg_phase_fts_delete"), phase_trigger) << "a current trigger is left as it is";
    }
}

// A file of an earlier build keeps each entry's text in the full-text index itself. Its entries
// move to the entry table with their rowids; a phase deleted afterwards takes exactly its tasks'
// entries out of the search, and the index agrees with the entries throughout.
TEST_F(NewFile, AnIndexHoldingItsOwnEntriesMovesThemToTheEntryTable) {
    // Rebuilds the older layout in a new file: no entry table, an index that stores its own text,
    // and the earlier task trigger. The rowids 7, 3, 9, 4, 12 are out of order and have gaps, so a
    // move that numbered the entries afresh would show.
    exec(conn_, R"(INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'P', 'g');
                   INSERT INTO phase (id, project_id, name, phase_order) VALUES ('gone', 'p1', 'Gone', 1), ('kept', 'p1', 'Kept', 2);
                   INSERT INTO task (id, phase_id, name) VALUES ('t1', 'gone', 'T1'), ('t2', 'gone', 'T2'), ('t3', 'kept', 'T3');
                   DROP TABLE specs_entry;
                   DROP TABLE specs_fts;
                   CREATE VIRTUAL TABLE specs_fts USING fts5(entity_type, entity_id, name, content, tokenize = 'porter unicode61');
                   INSERT INTO specs_fts (rowid, entity_type, entity_id, name, content) VALUES
                       (7, 'project', 'p1', 'P', 'the plan'), (3, 'phase', 'gone', 'Gone', 'doomed phase'),
                       (9, 'task', 't1', 'T1', 'doomed work'), (4, 'task', 't2', 'T2', 'doomed words'),
                       (12, 'task', 't3', 'T3', 'staying work');
                   DROP TRIGGER trg_task_fts_delete;)" + std::string(kMatchingTaskTrigger));
    migrate(conn_);
    // An index with this option reads its column texts from specs_entry and stores only the search
    // terms. An entry's id must therefore equal the rowid the index knows it by, which is why the
    // old rowids have to survive the move.
    EXPECT_NE(stored_sql(conn_, "specs_fts").find("content = 'specs_entry'"), std::string::npos);
    EXPECT_EQ(kestrune::testing::query_rows(conn_, "SELECT id || ' ' || entity_id || ' ' || content FROM specs_entry ORDER BY id"),
              (std::vector<std::string>{"3 gone doomed phase", "4 t2 doomed words", "7 p1 the plan", "9 t1 doomed work",
                                        "12 t3 staying work"}));
    // Orders by relevance first and by rowid where relevance is equal, so the expected lists are
    // fixed even for ties.
    const auto matching = [&](std::string_view words) {
        return kestrune::testing::query_rows(
            conn_, fmt::format("SELECT entity_id FROM specs_fts WHERE specs_fts MATCH '{}' ORDER BY rank, rowid", words));
    };
    // Each of the three rows has the word once in a text of equal length, so their ranks tie and
    // the rowids 3, 4 and 9 settle the order as gone, t2, t1.
    EXPECT_EQ(matching("doomed"), (std::vector<std::string>{"gone", "t2", "t1"}));
    exec(conn_, "INSERT INTO specs_fts(specs_fts) VALUES ('integrity-check');");

    // Only the phase is named here. Its tasks t1 and t2 go with it through the foreign key, and
    // their search entries must go as well.
    exec(conn_, "DELETE FROM phase WHERE id = 'gone';");
    EXPECT_EQ(matching("doomed"), std::vector<std::string>{});
    // Before the delete 'work' stood in both t1 and t3. 'words' in t2 is no match, since stemming
    // makes it 'word'.
    EXPECT_EQ(matching("work"), std::vector<std::string>{"t3"});
    // Five entries less the phase and its two tasks leave p1 and t3.
    EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM specs_entry"), 2);
    exec(conn_, "INSERT INTO specs_fts(specs_fts) VALUES ('integrity-check');");

    const auto cookie = query_int(conn_, "PRAGMA schema_version");
    migrate(conn_);
    EXPECT_EQ(query_int(conn_, "PRAGMA schema_version"), cookie) << "a moved index is left as it is";
}

// Deleting a task or a phase sets to null, or deletes, every row that names it, and with the task
// its receipts and their verdicts: each naming column is found through an index, so no delete
// reads a table whole per row (a phase of 1,000 tasks beside a large write ledger took a minute).
// The project table holds a handful of rows and needs none.
TEST_F(NewFile, EveryRowThatNamesATaskOrPhaseIsFoundThroughAnIndex) {
    // Reads the foreign keys from the schema itself, one "table column" line for each, so a table
    // added later is covered without a change here. A new reference to one of these four tables
    // needs an index on its column or this test fails.
    const auto references = kestrune::testing::query_rows(
        conn_, "SELECT m.name || ' ' || f.\"from\" FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f "
               "WHERE m.type = 'table' AND f.\"table\" IN ('task', 'phase', 'ticket_receipt', 'receipt_verdict') "
               "AND m.name <> 'project' ORDER BY 1");
    // Without a minimum, a query that found no references would leave the loop empty and the test
    // would pass without checking anything.
    ASSERT_GE(references.size(), 20u);
    for (const auto& reference : references) {
        // The line is split at its first blank: "task_comment task_id" gives the table
        // task_comment and the column task_id.
        const auto space = reference.find(' ');
        const std::string table = reference.substr(0, space);
        const std::string column = reference.substr(space + 1);
        // This only asks SQLite how it would search; the value 'x' is never looked up, so the
        // tables can stay empty.
        const auto plan = kestrune::testing::query_rows(
            conn_, fmt::format("EXPLAIN QUERY PLAN SELECT 1 FROM {} WHERE {} = 'x'", table, column));
        ASSERT_FALSE(plan.empty()) << reference;
        // A lookup through an index names it in the plan, as in SEARCH ... USING INDEX, whereas a
        // full read is reported as a plain SCAN of the table.
        EXPECT_NE(plan.back().find("INDEX"), std::string::npos) << reference << ": " << plan.back();
    }
}

TEST_F(NewFile, DeletesRemoveSearchRowsIncludingCascadedChildren) {
    // The rows are written to specs_entry but counted through specs_fts, so the checks also cover
    // how the index follows the entry table. Node n1 sits under p2, apart from the p1 chain of
    // project, phase and task.
    exec(conn_, R"(INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'P', 'g'), ('p2', 'Q', 'g');
                   INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);
                   INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'T');
                   INSERT INTO context_node (id, project_id, name, type, scope_level, content)
                       VALUES ('n1', 'p2', 'N', 'rule', 'project', 'c');
                   INSERT INTO specs_entry (entity_type, entity_id, name, content) VALUES
                       ('project', 'p1', 'P', ''), ('phase', 'ph1', 'Phase', ''), ('task', 't1', 'T', ''),
                       ('project', 'p2', 'Q', ''), ('context_node', 'n1', 'N', 'c');)");
    exec(conn_, "DELETE FROM context_node WHERE id = 'n1';");
    EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM specs_fts WHERE entity_id = 'n1'"), 0);
    // Phase ph1 and task t1 are deleted by cascade, not by a statement of their own. SQLite fires
    // delete triggers for such rows too, and the search rows depend on that.
    exec(conn_, "DELETE FROM project WHERE id = 'p1';");
    EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM specs_fts WHERE entity_id IN ('p1', 'ph1', 't1')"), 0);
    EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM specs_fts WHERE entity_id = 'p2'"), 1);
    // Searches the words themselves, not the stored ids: terms left behind by a deleted row would
    // raise the count. Only p2 remains, and it matches through its name Q.
    EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM specs_fts WHERE specs_fts MATCH 'P OR Phase OR T OR N OR Q'"), 1);
    exec(conn_, "INSERT INTO specs_fts(specs_fts) VALUES ('integrity-check');");
}

TEST_F(NewFile, ConstraintsOfTheBaseTables) {
    exec(conn_, R"(INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('p1', 'P', 'g', 'tok');
                   INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES
                       ('a', 'p1', 'A', 'rule', 'project', ''), ('b', 'p1', 'B', 'rule', 'project', '');)");
    struct Case {
        const char* sql;
        bool accepted;
    };
    // The cases share one connection and run in order, so the second insert repeats the first and
    // is refused. SQLite treats nulls as distinct in a plain unique index, so the taxonomy index
    // has to allow for a null project. The same pair is accepted for p1 because uniqueness holds
    // within one project.
    const Case cases[] = {
        {"INSERT INTO taxonomy_entry (canonical, synonym) VALUES ('db', 'database')", true},
        {"INSERT INTO taxonomy_entry (canonical, synonym) VALUES ('db', 'database')", false},
        {"INSERT INTO taxonomy_entry (project_id, canonical, synonym) VALUES ('p1', 'db', 'database')", true},
        {"INSERT INTO context_edge (source_node_id, target_node_id, relationship, confidence) "
         "VALUES ('a', 'b', 'depends_on', NULL)",
         true},
        {"INSERT INTO context_edge (source_node_id, target_node_id, relationship, confidence) "
         "VALUES ('a', 'b', 'related_to', 1.5)",
         false},
        {"INSERT INTO hook (project_id, name, trigger_event, action) VALUES ('p1', 'h', 'e', 'anything')", true},
        {"INSERT INTO task_report (task_id, definitions, premises, analysis, counterexample, formal_conclusion, "
         "answer) VALUES ('none', '', '', '', '', '', 'MAYBE')",
         false},
    };
    for (const auto& c : cases) {
        auto r = conn_.execute_batch(c.sql);
        // Compares acceptance with expectation in both directions, so a constraint that is too
        // strict fails as surely as one that is missing.
        EXPECT_EQ(r.has_value(), c.accepted) << c.sql;
    }
}

TEST_F(NewFile, RowsGetGeneratedIdsAndUtcStamps) {
    exec(conn_, "INSERT INTO project (name, goal_statement) VALUES ('P', 'g');");
    const std::string id = query_text(conn_, "SELECT id FROM project");
    EXPECT_EQ(id.size(), 32u);
    // Any character outside lower-case hexadecimal would be found here, so the id is 32 such
    // digits, the text of 16 bytes.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string stamp = query_text(conn_, "SELECT created_at FROM project");
    // The form is 2026-01-01T00:00:02.000Z: 10 characters of date, the T, 12 of time with
    // milliseconds and the Z make 24. One fixed width lets stamps be sorted as text.
    EXPECT_EQ(stamp.size(), 24u) << stamp;
    EXPECT_EQ(stamp.back(), 'Z');
    // A new project starts with the report hook on, while one brought over from an older file
    // starts with it off, as the OlderFile test checks.
    EXPECT_EQ(query_int(conn_, "SELECT report_hook_enabled FROM project"), 1);
}

TEST_F(NewFile, DeletingATaskClearsItsReferencesAndDropsItsChildren) {
    // Puts one row in every table checked below, all naming t1, and deletes the task as the last
    // statement of the batch. The project itself also points at the task, so the delete has to
    // clear that reference instead of being refused.
    exec(conn_, R"(INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('p1', 'P', 'g', 'tok');
                   INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);
                   INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'T');
                   UPDATE project SET active_task_id = 't1';
                   INSERT INTO decision_log (project_id, task_id, decision, made_by) VALUES ('p1', 't1', 'd', 'user');
                   INSERT INTO context_node (project_id, name, type, scope_level, content, task_id)
                       VALUES ('p1', 'N', 'spec', 'feature', '', 't1');
                   INSERT INTO change_event (project_id, source, change_type, file_path, matched_task_id)
                       VALUES ('p1', 'file_watch', 'file_add', 'a.rs', 't1');
                   INSERT INTO task_comment (task_id, author_kind, body) VALUES ('t1', 'human', 'b');
                   INSERT INTO task_report (task_id, definitions, premises, analysis, counterexample,
                       formal_conclusion, answer) VALUES ('t1', '', '', '', '', '', 'YES');
                   DELETE FROM task WHERE id = 't1';)");
    // The helper shows an SQL null as "<null>". These four rows have a meaning without the task,
    // so they stay and lose only the reference.
    EXPECT_EQ(query_text(conn_, "SELECT active_task_id FROM project"), "<null>");
    EXPECT_EQ(query_text(conn_, "SELECT task_id FROM decision_log"), "<null>");
    EXPECT_EQ(query_text(conn_, "SELECT task_id FROM context_node"), "<null>");
    EXPECT_EQ(query_text(conn_, "SELECT matched_task_id FROM change_event"), "<null>");
    // Comments and reports belong to the task alone and are deleted with it.
    EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM task_comment"), 0);
    EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM task_report"), 0);
}

// A version above this build's, on an empty file and on a current one: the list runs through and
// the version is written back.
TEST(MainMigrations, NewerVersionIsRunThroughAndSetBack) {
    TempFolder folder("db");
    auto empty = open_plain(folder / "empty.db");
    auto current = migrated_main_db(folder / "current.db");
    for (Connection* conn : {&empty, &current}) {
        // The empty file has no tables, only a version that claims to be ahead. A run that trusted
        // the number would skip its steps and leave the file empty.
        exec(*conn, fmt::format("PRAGMA user_version = {};", kMainDbSchemaVersion + 1));
        migrate(*conn);
        EXPECT_EQ(query_int(*conn, "PRAGMA user_version"), kMainDbSchemaVersion) << conn->path();
    }
}

TEST(MainMigrations, SealingColumnsAreAddedInOrder) {
    TempFolder folder("db");
    auto conn = open_plain(folder / "kestrune.db");
    // The older table ends at applied_at, its thirteenth column. The step is called on its own
    // here, so it has to work in a file that holds no other table.
    exec(conn, R"(CREATE TABLE sync_op (op_id TEXT PRIMARY KEY, project_id TEXT NOT NULL, device_id TEXT NOT NULL,
                      counter INTEGER NOT NULL, seq INTEGER, kind TEXT NOT NULL, entity TEXT NOT NULL,
                      entity_id TEXT NOT NULL, payload TEXT NOT NULL DEFAULT '{}', actor TEXT NOT NULL,
                      actor_detail TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, applied_at TEXT NOT NULL);)");
    ASSERT_TRUE(schema::add_sync_op_s5_columns_if_missing(conn));
    const auto names = column_names(conn, "sync_op");
    ASSERT_GE(names.size(), 6u);
    // The last six names are compared as a whole, so a missing column, an extra one or a swapped
    // pair fails.
    EXPECT_EQ(std::vector<std::string>(names.end() - 6, names.end()),
              (std::vector<std::string>{"dek_v", "nonce", "prev_hash", "op_hash", "sig", "verified_at"}));
    // The same step also creates this table, as nothing else has run on the file.
    EXPECT_TRUE(object_exists(conn, "table", "sync_chain_head"));
}

TEST(MainMigrations, ListStartsWithThePragmasAndEndsWithVersionThenTriggers) {
    const auto steps = schema::main_migration_steps();
    // Keeps the indexing below within the list, including the two places counted from its end.
    ASSERT_GE(steps.size(), 5u);
    EXPECT_EQ(steps[0].name, "journal_mode_wal");
    EXPECT_EQ(steps[1].name, "foreign_keys_on");
    // The version is written only after the steps that shape the tables, so a run that stops in
    // one of them leaves the old number, as the failure tests below check. The triggers come after
    // that because dropping a table during a rebuild drops its triggers with it.
    EXPECT_EQ(steps[steps.size() - 2].name, "write_schema_version");
    EXPECT_EQ(steps[steps.size() - 1].name, "trigger_batch");
}

// The file an older build left: old CHECK lists, narrower tables, old shapes, with rows.
class OlderFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The repository has to exist first, because the old rows are built from its path and the
        // run later looks for the nested work tree on disk.
        repo_ = make_repo_with_worktree(folder_.path());
        exec(conn_, legacy_main_sql(repo_));
        // Read from the file rather than written here as a number, so the failure tests can tell
        // that the version did not move.
        fixture_version_ = query_int(conn_, "PRAGMA user_version");
    }
    TempFolder folder_{"db"};
    // Opened without migrating, unlike the connection of NewFile: each test decides when the run
    // happens and may place an obstacle before it.
    Connection conn_ = open_plain(folder_ / "kestrune.db");
    std::filesystem::path repo_;
    std::int64_t fixture_version_ = 0;
};

TEST_F(OlderFile, ReachesTheCurrentShapeKeepingItsRows) {
    Connection& c = conn_;
    const std::int64_t sync_level = query_int(c, "PRAGMA synchronous");
    // Added by hand so that the run has the phase-only index to remove.
    exec(c, "CREATE INDEX idx_task_phase ON task(phase_id)");
    migrate(c);
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), kMainDbSchemaVersion);
    // The run takes its commits' syncs once at its end: later commits sync as the connection did.
    EXPECT_EQ(query_int(c, "PRAGMA synchronous"), sync_level);

    // Task statuses mapped, every task numbered newest first, its trigger back.
    EXPECT_EQ(query_text(c, "SELECT status FROM task WHERE id='t-complete'"), "done");
    // Statuses the current table no longer has are translated, not dropped: 'blocked' work becomes
    // pending and 'skipped' work goes to the backlog. The rebuilt table would refuse the old
    // words, so the translation has to happen as the rows are copied or before.
    EXPECT_EQ(query_text(c, "SELECT status FROM task WHERE id='t-blocked'"), "pending");
    EXPECT_EQ(query_text(c, "SELECT status FROM task WHERE id='t-skipped'"), "backlog");
    EXPECT_EQ(query_text(c, "SELECT status FROM task WHERE id='t-progress'"), "in_progress");
    EXPECT_EQ(query_int(c, "SELECT task_order FROM task WHERE id='t-progress'"), 1);
    EXPECT_EQ(query_int(c, "SELECT task_order FROM task WHERE id='t-complete'"), 4);
    EXPECT_TRUE(object_exists(c, "trigger", "trg_task_fts_delete"));
    EXPECT_TRUE(object_exists(c, "index", "idx_task_phase_page"));
    EXPECT_FALSE(object_exists(c, "index", "idx_task_phase")) << "the phase-only index the page index serves";

    // Older projects start with the report hook off and get a token.
    EXPECT_EQ(query_int(c, "SELECT report_hook_enabled FROM project WHERE id='p1'"), 0);
    // The token was missing in the old file, so the run makes one for each such project. Only its
    // length is checked, since its content differs from run to run.
    EXPECT_EQ(query_int(c, "SELECT length(mcp_token) FROM project WHERE id='p1'"), 64);

    // The hook keeps its action without the CHECK; ingestion rows survive three rebuilds.
    EXPECT_EQ(query_text(c, "SELECT action FROM hook WHERE id='h1'"), "block");
    EXPECT_EQ(stored_sql(c, "hook").find("action IN ('allow', 'warn', 'block')"), std::string::npos);
    EXPECT_EQ(query_text(c, "SELECT scope_level FROM ingestion_item WHERE id='ii1'"), "project");
    // Tries the widened category list with a real insert, which the older table's CHECK would have
    // refused.
    EXPECT_TRUE(ok(c.execute_batch("INSERT INTO ingestion_item (project_id, scan_id, pass, category, source_path, title) "
                                   "VALUES ('p1', 's2', 2, 'relationship', 'a', 'b')")));
    EXPECT_EQ(query_text(c, "SELECT processed_at FROM ingestion_gap WHERE id='ig1'"), "<null>");

    // The edge keeps its id and the change event still points at it.
    EXPECT_EQ(query_text(c, "SELECT origin FROM context_edge WHERE id='e1'"), "manual");
    // A copy that left this column out would stamp the edge with the time of the run.
    EXPECT_EQ(query_text(c, "SELECT created_at FROM context_edge WHERE id='e1'"), "2024-02-01T00:00:00.000Z");
    // The change event refers to the edge by its id, so a rebuild that gave edges new ids would
    // leave it pointing at nothing.
    EXPECT_EQ(query_text(c, "SELECT prior_edge_id FROM edge_change_event WHERE id='ece1'"), "e1");

    // Verdicts keep rowids, and admit 'not_mine'.
    EXPECT_EQ(query_int(c, "SELECT rowid FROM receipt_verdict WHERE id='v-second'"), 9);
    EXPECT_NE(stored_sql(c, "receipt_verdict").find("'not_mine'"), std::string::npos);
    // Dropping the old table removes its indexes as well, so the rebuild has to create this one
    // again.
    EXPECT_TRUE(object_exists(c, "index", "idx_receipt_verdict_receipt"));

    // Old risk notes are discarded; old pending moves are kept and admit 'user'.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM risk_scan_note"), 0);
    EXPECT_EQ(query_text(c, "SELECT status FROM pending_move WHERE id='pm1'"), "confirmed");
    EXPECT_NE(stored_sql(c, "pending_move").find("'user'"), std::string::npos);

    // Ledger rows under the nested work tree become relative to it.
    EXPECT_EQ(query_text(c, "SELECT path FROM write_ledger WHERE id='w-nested'"), "src/lib.rs");
    // The old path .worktrees/feat/src/lib.rs is split into the root ending in .worktrees/feat and
    // the path src/lib.rs below it. The raw column keeps the path as it was first stored, so the
    // split loses nothing.
    EXPECT_EQ(query_text(c, "SELECT path_raw FROM write_ledger WHERE id='w-nested'"), ".worktrees/feat/src/lib.rs");
    const auto root = query_text(c, "SELECT worktree_root FROM write_ledger WHERE id='w-nested'");
    EXPECT_TRUE(root.ends_with(".worktrees/feat")) << root;
    // This row also lies under the nested work tree but keeps its path undivided, so the location
    // alone does not decide which rows are rewritten.
    EXPECT_EQ(query_text(c, "SELECT path FROM write_ledger WHERE id='w-shell'"), ".worktrees/feat/build.sh");
    EXPECT_EQ(query_text(c, "SELECT path_raw FROM write_ledger WHERE id='w-gone'"), ".worktrees/gone/x.rs");
    // Rows whose path was not rewritten get a raw path too, so a reader never has to handle a null
    // there.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM write_ledger WHERE path_raw IS NULL"), 0);

    // Lists rows whose parent is missing, including any that a rebuild left behind while
    // enforcement was not looking.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
}

TEST_F(OlderFile, GainsEveryColumnOnceInOrderAndASecondRunChangesNothing) {
    migrate(conn_);
    struct Expected {
        const char* table;
        std::vector<std::string> appended;
    };
    // Most lists open with the last column the older table already had and go on with the added
    // ones, so the check shows that additions follow the old columns in the order of the steps.
    // Other columns may stand in between.
    const Expected expected[] = {
        {"project", {"updated_at", "active_task_id", "report_hook_enabled", "agent_artifact_paths", "owner_id",
                     "drift_threshold"}},
        {"phase", {"updated_at", "path_globs"}},
        {"decision_log", {"created_at", "forbids"}},
        {"hook", {"created_at", "system_origin", "install_targets"}},
        {"repo_connection", {"updated_at", "last_observed_head", "last_observed_at"}},
        {"sync_op", {"applied_at", "dek_v", "nonce", "prev_hash", "op_hash", "sig", "verified_at"}},
        {"ingestion_gap", {"updated_at", "processed_at"}},
        {"ingestion_item", {"updated_at", "scope_level", "scope_name"}},
        {"task", {"task_order", "assignee_user_id"}},
        {"sync_state", {"updated_at", "local_path", "room_epoch"}},
    };
    for (const auto& e : expected) {
        EXPECT_TRUE(in_order(column_names(conn_, e.table), e.appended)) << e.table;
    }
    // The sealing columns follow the old ones directly.
    EXPECT_EQ(query_text(conn_, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('sync_op') "
                                "WHERE cid >= 13 ORDER BY cid)"),
              "dek_v,nonce,prev_hash,op_hash,sig,verified_at");
    EXPECT_TRUE(object_exists(conn_, "table", "sync_chain_head"));
    // Rows that were there before a column was added must read as its default: 'medium', an empty
    // JSON list or 0. The sealing columns stay null, as an old operation was never sealed.
    EXPECT_EQ(query_text(conn_, "SELECT drift_threshold FROM project WHERE id = 'p1'"), "medium");
    EXPECT_EQ(query_text(conn_, "SELECT install_targets FROM hook WHERE id = 'h1'"), "[]");
    EXPECT_EQ(query_text(conn_, "SELECT dek_v FROM sync_op WHERE op_id = 'op1'"), "<null>");
    EXPECT_EQ(query_int(conn_, "SELECT room_epoch FROM sync_state WHERE project_id = 'p1'"), 0);
    EXPECT_EQ(query_text(conn_, "SELECT forbids FROM decision_log WHERE id = 'd1'"), "[]");

    // Taken after the first run, since that one is meant to change the file. The second must find
    // nothing left to do, in the schema or in the rows.
    const std::string schema_after = dump_schema(conn_);
    const std::string rows_after = dump_rows(conn_);
    migrate(conn_);
    EXPECT_EQ(dump_schema(conn_), schema_after);
    EXPECT_EQ(dump_rows(conn_), rows_after);
}

// A step fails: the work of earlier steps stays, the old version stays, the delete triggers are
// not created, and once the obstacle is gone the next run completes.
TEST_F(OlderFile, FailedColumnStepKeepsEarlierWorkUntilTheNextRun) {
    // A view where the table should be: the base batch leaves it alone and the column step's
    // ALTER on it fails.
    exec(conn_, "DROP TABLE sync_state; CREATE VIEW sync_state AS SELECT 'p' AS project_id;");
    const std::int64_t sync_level = query_int(conn_, "PRAGMA synchronous");
    // Called directly, because the migrate helper would turn the expected failure into a failed
    // test.
    auto run = schema::migrate_main_db(conn_);
    ASSERT_FALSE(run);
    // The run changes this setting for its own commits, so it has to put it back when a step fails
    // as well as at a normal end.
    EXPECT_EQ(query_int(conn_, "PRAGMA synchronous"), sync_level);
    EXPECT_NE(run.error().database(), nullptr);
    // The unchanged version tells the next run that the file is not finished.
    EXPECT_EQ(query_int(conn_, "PRAGMA user_version"), fixture_version_);
    EXPECT_FALSE(object_exists(conn_, "trigger", "trg_project_fts_delete"));
    // These columns come from steps before the failing one. They are kept, so every step has to
    // accept a file where its work is already done.
    EXPECT_TRUE(in_order(column_names(conn_, "project"), {"active_task_id", "owner_id", "drift_threshold"}));

    // Removing the view leaves no sync_state at all. The next run creates the table in its base
    // batch and then goes through the column step that failed.
    exec(conn_, "DROP VIEW sync_state;");
    migrate(conn_);
    EXPECT_EQ(query_int(conn_, "PRAGMA user_version"), kMainDbSchemaVersion);
    EXPECT_TRUE(object_exists(conn_, "trigger", "trg_project_fts_delete"));
    EXPECT_TRUE(in_order(column_names(conn_, "sync_state"), {"local_path", "room_epoch"}));
}

TEST_F(OlderFile, FailedRebuildKeepsEarlierWorkUntilTheNextRun) {
    // A table squatting on the name of a later rebuild's scratch table makes that step fail.
    exec(conn_, "CREATE TABLE receipt_verdict_new (x);");
    ASSERT_FALSE(schema::migrate_main_db(conn_).has_value());
    EXPECT_EQ(query_int(conn_, "PRAGMA user_version"), fixture_version_);
    // A rebuild that stops half-way must not leave the connection with foreign keys switched off,
    // or later deletes would silently skip their cascades.
    EXPECT_EQ(query_int(conn_, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_text(conn_, "SELECT status FROM task WHERE id='t-complete'"), "done");  // earlier work stays
    EXPECT_FALSE(object_exists(conn_, "trigger", "trg_task_fts_delete"));

    // With the name free again, the rebuild that failed can make its scratch table and finish, and
    // the steps after it follow.
    exec(conn_, "DROP TABLE receipt_verdict_new;");
    migrate(conn_);
    EXPECT_EQ(query_int(conn_, "PRAGMA user_version"), kMainDbSchemaVersion);
    EXPECT_NE(stored_sql(conn_, "receipt_verdict").find("'not_mine'"), std::string::npos);
    // Both verdicts are still there, so the failed attempt neither lost rows nor left copies for
    // the second one to add again.
    EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM receipt_verdict"), 2);
}

}  // namespace
}  // namespace kestrune::db::testing

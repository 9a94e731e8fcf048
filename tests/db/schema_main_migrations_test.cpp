// The main database's base schema and its migration runner, on real files.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/schema/main_base_schema.hpp"
#include "db/schema/main_column_steps.hpp"
#include "db/schema/main_migrations.hpp"
#include "schema_dump.hpp"
#include "scratch_folder.hpp"

namespace kestrune::db {
namespace {

using testing::column_names;
using testing::dump_rows;
using testing::dump_schema;
using testing::exec;
using testing::object_exists;
using testing::open_plain;
using testing::query_int;
using testing::query_text;

// Built from the source directory fixed at compile time, so the tests find the file from whatever
// working directory they run in, and a golden rewrite lands in the source tree.
const std::filesystem::path kGoldenPath = std::filesystem::path(KESTRUNE_SOURCE_DIR) / "tests/db/golden/main_schema.txt";

// True when `wanted` appears in `names` in this order (other names may sit between them).
bool in_order(const std::vector<std::string>& names, const std::vector<std::string>& wanted) {
    // The search resumes after the last match instead of at the start, which is what enforces the
    // order. With names {id, a, x, b}, wanted {a, b} succeeds, while {b, a} fails because nothing
    // follows b. An empty wanted list succeeds, and an empty names list, which column_names
    // returns for an unknown table, fails for a non-empty one.
    auto at = names.begin();
    for (const auto& name : wanted) {
        at = std::find(at, names.end(), name);
        if (at == names.end()) return false;
        ++at;
    }
    return true;
}

// Every connection opened through open() uses the same file in folder_, so a test can close one
// connection and open another to see what was really stored. Connections are locals of the test
// body and close before the fixture, and with it the folder, is destroyed.
class MainMigrationsTest : public ::testing::Test {
protected:
    Connection open() { return open_plain(folder_ / "kestrune.db"); }
    void migrate(Connection& conn) {
        // ASSERT_TRUE returns from this helper only, not from the test that called it. After a
        // failed migration the test is marked as failed but keeps running, and fresh() still hands
        // back its connection, so later expectations may fail as a consequence.
        auto r = schema::migrate_main_db(conn);
        ASSERT_TRUE(r) << r.error().to_string();
    }
    Connection fresh() {
        auto conn = open();
        migrate(conn);
        return conn;
    }

    testing::ScratchFolder folder_;
};

TEST_F(MainMigrationsTest, FreshFileMatchesTheGoldenSchema) {
    auto conn = fresh();
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 42);
    // WAL mode needs a real file; an in-memory database would report "memory" here. foreign_keys,
    // in contrast, is a setting of the connection and is not stored in the file, so it has to be
    // read on the same connection that ran the migration.
    EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_int(conn, "PRAGMA foreign_keys"), 1);

    const std::string actual = dump_schema(conn);
    // Only the presence of the variable counts, not its value. The test ends as skipped, so that a
    // run which rewrote the file is not reported as a successful comparison with it.
    if (std::getenv("KESTRUNE_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(kGoldenPath) << actual;
        GTEST_SKIP() << "golden file rewritten: " << kGoldenPath;
    }
    std::ifstream in(kGoldenPath);
    ASSERT_TRUE(in) << "missing golden file " << kGoldenPath << " (run with KESTRUNE_UPDATE_GOLDEN=1)";
    std::stringstream expected;
    expected << in.rdbuf();
    // The dump is sorted by type and name, so the order in which the objects were created does not
    // matter. The CREATE texts are compared as SQLite stores them, so a change of whitespace or
    // column order inside a statement does show up and needs a new golden file.
    EXPECT_EQ(actual, expected.str());
}

TEST_F(MainMigrationsTest, FreshFileHasEveryBaseTableIndexAndTrigger) {
    auto conn = fresh();
    // SQLite lists a virtual table under type 'table' too, so specs_fts can be checked by the same
    // query as the ordinary tables.
    for (const char* table : {"project", "phase", "task", "task_comment", "decision_log", "context_node", "context_edge",
                              "file_mapping", "hook", "taxonomy_entry", "change_event", "repo_connection",
                              "fs_snapshot", "ingestion_item", "ingestion_gap", "specs_fts", "topology_node",
                              "topology_edge", "topology_extraction_run", "edge_change_event", "edge_derive_run",
                              "task_report", "sync_op", "sync_chain_head", "sync_state", "sync_conflict", "device"}) {
        EXPECT_TRUE(object_exists(conn, "table", table)) << table;
    }
    for (const char* trigger :
         {"trg_project_fts_delete", "trg_phase_fts_delete", "trg_task_fts_delete", "trg_context_node_fts_delete"}) {
        EXPECT_TRUE(object_exists(conn, "trigger", trigger)) << trigger;
    }
    for (const char* index :
         {"idx_task_comment_task", "idx_fs_snapshot_project", "idx_phase_project", "idx_phase_order", "idx_task_phase",
          "idx_decision_project", "idx_decision_task", "idx_hook_project", "idx_context_node_project",
          "idx_context_node_scope", "idx_context_edge_source", "idx_context_edge_target", "idx_file_mapping_project",
          "idx_file_mapping_normalized", "idx_taxonomy_unique", "idx_taxonomy_synonym", "idx_taxonomy_canonical",
          "idx_taxonomy_project", "idx_change_event_project", "idx_change_event_session",
          "idx_change_event_classification", "idx_change_event_user_action", "idx_change_event_batch",
          "idx_change_event_file", "idx_change_event_timestamp", "idx_repo_connection_project",
          "idx_ingestion_item_project", "idx_ingestion_item_scan", "idx_ingestion_item_status", "idx_ingestion_gap_scan",
          "idx_topology_node_project", "idx_topology_node_kind", "idx_topology_node_file", "idx_topology_edge_project",
          "idx_topology_edge_source", "idx_topology_edge_target", "idx_topology_edge_extractor",
          "idx_topology_extraction_run_project", "idx_edge_change_event_pending", "idx_edge_derive_run_project",
          "task_report_task_id_idx", "idx_sync_op_project_seq", "idx_sync_op_outbox", "idx_sync_op_entity_create",
          "idx_sync_conflict_pending"}) {
        EXPECT_TRUE(object_exists(conn, "index", index)) << index;
    }
    // The stored texts carry the substrings that later shape tests search for.
    const std::string ingestion = query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'ingestion_item'");
    // These are plain text searches, so quotes, spacing and the order of neighbouring values
    // matter as well as the values themselves. Reordering the list in the CHECK would fail here
    // although the constraint would accept the same categories.
    EXPECT_NE(ingestion.find("'schema', 'structure', 'environment', 'route'"), std::string::npos);
    EXPECT_NE(ingestion.find("'route', 'ci'"), std::string::npos);
    EXPECT_NE(ingestion.find("'relationship'"), std::string::npos);
    const std::string edge = query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'context_edge'");
    EXPECT_NE(edge.find("origin TEXT"), std::string::npos);
    EXPECT_NE(edge.find("'related_to'"), std::string::npos);
    // Expects no match: the action column must not be limited to a fixed list. A missing hook
    // table would also give no match, so this line relies on the table loop above for proof that
    // the table exists.
    EXPECT_EQ(query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'hook'").find("action IN ("), std::string::npos);
    const std::string task = query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'task'");
    EXPECT_NE(task.find("'backlog'"), std::string::npos);
    EXPECT_NE(task.find("'review'"), std::string::npos);
    // 'complete' is a status of phases, not of tasks, so finding it here would mean that the task
    // table has the wrong status list.
    EXPECT_EQ(task.find("'complete'"), std::string::npos);
    // porter is the stemming tokenizer of SQLite's full-text search; without it a search for one
    // form of a word would not find its other forms.
    EXPECT_NE(query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'specs_fts'").find("porter"), std::string::npos);
}

TEST_F(MainMigrationsTest, SecondRunChangesNoSchemaAndNoRows) {
    auto conn = fresh();
    // Projects always carry their MCP token; a second run would otherwise mint one.
    exec(conn, R"(INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('p1', 'P', 'g', 'tok');
                  INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);
                  INSERT INTO task (id, phase_id, name, task_order) VALUES ('t1', 'ph1', 'T', 1);
                  INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id)
                      SELECT 'm1', 'p1', 'src\**', 'n1' WHERE 0;
                  INSERT INTO sync_op (op_id, project_id, device_id, counter, kind, entity, entity_id, actor)
                      VALUES ('o1', 'p1', 'd1', 1, 'create', 'project', 'p1', 'user');)");
    // Both dumps are taken after the inserts, so the second run meets real rows. dump_rows prints
    // every column, which means that even a rewritten updated_at would count as a change. The
    // file_mapping insert ends in WHERE 0 and adds nothing, so that table is compared empty.
    const std::string schema_before = dump_schema(conn);
    const std::string rows_before = dump_rows(conn);
    migrate(conn);
    EXPECT_EQ(dump_schema(conn), schema_before);
    EXPECT_EQ(dump_rows(conn), rows_before);
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 42);
}

TEST_F(MainMigrationsTest, NormalisedMappingIndexIsReplacedWhenItsExpressionIsOld) {
    auto conn = fresh();
    // Puts an index of the same name but with a simpler expression in place. CREATE INDEX IF NOT
    // EXISTS looks only at the name and would leave it there, so the runner has to notice the
    // different expression to pass this test.
    exec(conn, "DROP INDEX idx_file_mapping_normalized;"
               "CREATE INDEX idx_file_mapping_normalized ON file_mapping(project_id, LOWER(glob_pattern));");
    migrate(conn);
    // The doubled backslash is C++ escaping; the stored SQL has a single one. The expected
    // expression turns ' Src\A ' into ' Src/A ', then 'Src/A', then 'src/a', whereas the old one
    // gives ' src\a ' and would treat the same pattern written with slashes as a different one.
    EXPECT_EQ(query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'idx_file_mapping_normalized'"),
              "CREATE INDEX idx_file_mapping_normalized ON file_mapping(project_id, "
              "LOWER(TRIM(REPLACE(glob_pattern, '\\', '/'))))");
}

TEST_F(MainMigrationsTest, DeletesRemoveSearchRowsIncludingCascadedChildren) {
    auto conn = fresh();
    exec(conn, R"(INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'P', 'g'), ('p2', 'Q', 'g');
                  INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);
                  INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'T');
                  INSERT INTO context_node (id, project_id, name, type, scope_level, content)
                      VALUES ('n1', 'p2', 'N', 'rule', 'project', 'c');
                  INSERT INTO specs_fts (entity_type, entity_id, name, content) VALUES
                      ('project', 'p1', 'P', ''), ('phase', 'ph1', 'Phase', ''), ('task', 't1', 'T', ''),
                      ('project', 'p2', 'Q', ''), ('context_node', 'n1', 'N', 'c');)");
    // specs_fts is a virtual table and cannot have foreign keys, so no cascade reaches its rows
    // directly. The delete triggers on the source tables have to remove them.
    exec(conn, "DELETE FROM context_node WHERE id = 'n1';");
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM specs_fts WHERE entity_id = 'n1'"), 0);
    // Only the project is deleted here. The foreign keys carry the delete on to phase ph1 and task
    // t1, and SQLite fires the delete triggers for cascaded rows as well, so all three search rows
    // go. This works only while foreign_keys is on for this connection, which the migration takes
    // care of.
    exec(conn, "DELETE FROM project WHERE id = 'p1';");
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM specs_fts WHERE entity_id IN ('p1', 'ph1', 't1')"), 0);
    // Of the five search rows inserted, this is the one that must survive both deletes, which
    // shows that the triggers remove rows by id and do not empty the table.
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM specs_fts WHERE entity_id = 'p2'"), 1);
}

TEST_F(MainMigrationsTest, ConstraintsOfTheBaseTables) {
    auto conn = fresh();
    // Projects always carry their MCP token; a second run would otherwise mint one.
    exec(conn, R"(INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('p1', 'P', 'g', 'tok');
                  INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES
                      ('a', 'p1', 'A', 'rule', 'project', ''), ('b', 'p1', 'B', 'rule', 'project', '');)");
    struct Case {
        const char* sql;
        bool accepted;
    };
    // The cases run in this order on one database and build on each other. The second is refused
    // because the first has already stored the same pair, and the third stores that pair again
    // under project p1, so uniqueness holds within a project and not across the table. A NULL
    // confidence is accepted while 1.5 is refused, because a CHECK that evaluates to NULL passes
    // in SQLite.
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
        // A refused insert leaves no row behind and does not disturb the next case, since SQLite
        // undoes a failing statement as a whole. Only success or failure is compared, not which
        // constraint did the refusing.
        auto r = conn.execute_batch(c.sql);
        EXPECT_EQ(r.has_value(), c.accepted) << c.sql;
    }
}

TEST_F(MainMigrationsTest, RowsGetGeneratedIdsAndUtcStamps) {
    auto conn = fresh();
    exec(conn, "INSERT INTO project (name, goal_statement) VALUES ('P', 'g');");
    const std::string id = query_text(conn, "SELECT id FROM project");
    // 32 lowercase hex digits stand for 16 random bytes, at two digits per byte.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string stamp = query_text(conn, "SELECT created_at FROM project");
    // 24 characters are 10 for the date, the T, 12 for the time with milliseconds and the closing
    // Z. The fixed width makes the stamps sort by time when they are compared as text.
    EXPECT_EQ(stamp.size(), 24u) << stamp;
    EXPECT_EQ(stamp.back(), 'Z');
    // A new project starts with the report hook on, in contrast to projects carried over from an
    // older file, which are expected to have 0.
    EXPECT_EQ(query_int(conn, "SELECT report_hook_enabled FROM project"), 1);
}

TEST_F(MainMigrationsTest, DeletingATaskClearsItsReferencesAndDropsItsChildren) {
    // Project and task refer to each other, so the batch inserts the project first and sets
    // active_task_id only once the task exists. The delete at the end of the batch then meets one
    // row of each kind that points to t1.
    auto conn = fresh();
    // Projects always carry their MCP token; a second run would otherwise mint one.
    exec(conn, R"(INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('p1', 'P', 'g', 'tok');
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
    EXPECT_EQ(query_text(conn, "SELECT active_task_id FROM project"), "<null>");
    EXPECT_EQ(query_text(conn, "SELECT task_id FROM decision_log"), "<null>");
    EXPECT_EQ(query_text(conn, "SELECT task_id FROM context_node"), "<null>");
    EXPECT_EQ(query_text(conn, "SELECT matched_task_id FROM change_event"), "<null>");
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM task_comment"), 0);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM task_report"), 0);
}

// A file from a build that predates the column steps: the base tables' older shapes, with rows.
constexpr std::string_view kOlderBuildTables = R"(
CREATE TABLE project (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    goal_statement TEXT NOT NULL,
    tech_stack TEXT NOT NULL DEFAULT '{}',
    constraints TEXT NOT NULL DEFAULT '[]',
    non_goals TEXT NOT NULL DEFAULT '[]',
    agent_adapter_id TEXT NOT NULL DEFAULT 'generic-mcp',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE TABLE phase (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    phase_order INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'active', 'complete', 'skipped')),
    description TEXT NOT NULL DEFAULT '',
    acceptance_criteria TEXT NOT NULL DEFAULT '',
    boundary TEXT NOT NULL DEFAULT '',
    deliverables TEXT NOT NULL DEFAULT '[]',
    dependencies TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE TABLE task (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    phase_id TEXT NOT NULL REFERENCES phase(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'backlog' CHECK (status IN ('backlog', 'pending', 'in_progress', 'review', 'done')),
    spec TEXT NOT NULL DEFAULT '',
    constraints TEXT NOT NULL DEFAULT '[]',
    acceptance_criteria TEXT NOT NULL DEFAULT '',
    context_dependencies TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    task_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE decision_log (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    task_id TEXT REFERENCES task(id) ON DELETE SET NULL,
    decision TEXT NOT NULL,
    rationale TEXT NOT NULL DEFAULT '',
    alternatives_considered TEXT NOT NULL DEFAULT '',
    made_by TEXT NOT NULL CHECK (made_by IN ('user', 'agent')),
    agent_name TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE TABLE hook (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    trigger_event TEXT NOT NULL,
    tool_filter TEXT,
    action TEXT NOT NULL DEFAULT 'warn',
    drift_threshold TEXT NOT NULL DEFAULT 'medium' CHECK (drift_threshold IN ('low', 'medium', 'high')),
    fail_mode TEXT NOT NULL DEFAULT 'open' CHECK (fail_mode IN ('open', 'closed')),
    priority INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE TABLE repo_connection (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    last_scanned_at TEXT,
    scan_status TEXT NOT NULL DEFAULT 'idle' CHECK (scan_status IN ('idle', 'scanning', 'reviewing', 'complete')),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE TABLE ingestion_item (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    scan_id TEXT NOT NULL,
    pass INTEGER NOT NULL CHECK (pass IN (1, 2)),
    category TEXT NOT NULL CHECK (category IN ('tech_stack', 'doc', 'architecture', 'spec', 'file_mapping', 'config', 'entry_point', 'orphaned', 'schema', 'structure', 'environment', 'route', 'ci', 'relationship')),
    source_path TEXT NOT NULL,
    title TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '{}',
    confidence REAL NOT NULL DEFAULT 1.0 CHECK (confidence >= 0.0 AND confidence <= 1.0),
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'accepted', 'rejected', 'edited')),
    change_type TEXT NOT NULL DEFAULT 'new' CHECK (change_type IN ('new', 'unchanged', 'updated', 'orphaned')),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE TABLE ingestion_gap (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    scan_id TEXT NOT NULL,
    category TEXT NOT NULL CHECK (category IN ('tech_stack', 'doc', 'architecture', 'spec', 'file_mapping', 'config', 'entry_point', 'schema', 'structure', 'environment', 'route', 'ci', 'relationship')),
    description TEXT NOT NULL,
    suggested_sources TEXT NOT NULL DEFAULT '[]',
    selected INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE TABLE sync_op (
    op_id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    device_id TEXT NOT NULL,
    counter INTEGER NOT NULL,
    seq INTEGER,
    kind TEXT NOT NULL CHECK (kind IN ('create','update','delete','domain')),
    entity TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    payload TEXT NOT NULL DEFAULT '{}',
    actor TEXT NOT NULL CHECK (actor IN ('user','agent','system')),
    actor_detail TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE TABLE sync_state (
    project_id TEXT PRIMARY KEY,
    cloud_project_id TEXT NOT NULL,
    org_id TEXT NOT NULL,
    last_seq INTEGER NOT NULL DEFAULT 0,
    role_cache TEXT NOT NULL DEFAULT 'editor' CHECK (role_cache IN ('viewer','editor','maintainer')),
    status TEXT NOT NULL DEFAULT 'offline' CHECK (status IN ('connected','syncing','offline','update_required','revoked')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
INSERT INTO project (id, name, goal_statement) VALUES ('old', 'Old', 'g');
INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph', 'old', 'Phase', 1);
INSERT INTO task (id, phase_id, name, task_order) VALUES ('t', 'ph', 'T', 1);
INSERT INTO hook (id, project_id, name, trigger_event) VALUES ('h', 'old', 'H', 'e');
INSERT INTO sync_op (op_id, project_id, device_id, counter, kind, entity, entity_id, actor)
    VALUES ('o', 'old', 'd', 1, 'create', 'project', 'old', 'user');
INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('old', 'c', 'org');
PRAGMA user_version = 30;
)";

TEST_F(MainMigrationsTest, OlderFileGainsEveryColumnOnceAndKeepsItsRows) {
    {
        // The inner block closes the connection that wrote the old tables, so the migration starts
        // from a reopened file, as it would with a file left by an earlier build. The batch also
        // sets user_version to 30, the version from which the runner starts.
        auto conn = open();
        exec(conn, kOlderBuildTables);
    }
    auto conn = open();
    migrate(conn);

    struct Expected {
        const char* table;
        std::vector<std::string> appended;
    };
    // Each list opens with the last column of the old table, followed by the new columns in the
    // order they are expected. SQLite's ADD COLUMN puts a column at the end, so for sync_op
    // applied_at has to come before dek_v, and dek_v before nonce. When a new column step is
    // added, its column belongs at the end of the matching list.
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
        // Other columns may sit between the listed ones, so a table may gain more than is named
        // here without failing. A missing or misplaced column does fail.
        EXPECT_TRUE(in_order(column_names(conn, e.table), e.appended)) << e.table;
    }
    EXPECT_TRUE(object_exists(conn, "table", "sync_chain_head"));
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 42);
    // The report hook stays off for projects of an older file.
    EXPECT_EQ(query_int(conn, "SELECT report_hook_enabled FROM project WHERE id = 'old'"), 0);
    // These rows were written before the columns existed, so the values read here come from the
    // migration and not from the inserts.
    EXPECT_EQ(query_text(conn, "SELECT drift_threshold FROM project WHERE id = 'old'"), "medium");
    EXPECT_EQ(query_text(conn, "SELECT install_targets FROM hook WHERE id = 'h'"), "[]");
    // Unlike the columns above, dek_v has no value to fall back on: an op recorded before the
    // column was added keeps NULL.
    EXPECT_EQ(query_text(conn, "SELECT dek_v FROM sync_op WHERE op_id = 'o'"), "<null>");
    // query_int answers -1 for a NULL or a missing row, so 0 shows both that the old row survived
    // and that its new column holds a real value.
    EXPECT_EQ(query_int(conn, "SELECT room_epoch FROM sync_state"), 0);

    // The reference is the state after the first run, not the old file, because the first run is
    // supposed to change both schema and rows. A step that adds or fills something again on each
    // run would show up as a difference.
    const std::string schema_after = dump_schema(conn);
    const std::string rows_after = dump_rows(conn);
    migrate(conn);
    EXPECT_EQ(dump_schema(conn), schema_after);
    EXPECT_EQ(dump_rows(conn), rows_after);
}

TEST_F(MainMigrationsTest, NewerVersionIsSetBackTo42) {
    {
        auto conn = fresh();
        // 43 is one above the version that the runner writes. The test fixes the rule that a
        // higher number neither stops the run nor survives it: the version is written as 42 and
        // not as the larger of the two.
        exec(conn, "PRAGMA user_version = 43;");
    }
    auto conn = open();
    migrate(conn);
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 42);
}

TEST_F(MainMigrationsTest, FailedStepKeepsEarlierWorkAndTheOldVersionUntilTheNextRun) {
    {
        auto conn = open();
        exec(conn, kOlderBuildTables);
        // A view where the table should be: the base batch leaves it alone and the column step's
        // ALTER on it fails.
        exec(conn, "DROP TABLE sync_state; CREATE VIEW sync_state AS SELECT 'p' AS project_id;");
    }
    auto conn = open();
    auto run = schema::migrate_main_db(conn);
    ASSERT_FALSE(run);
    // A non-null database() shows that the failure came from SQLite, here from the ALTER on the
    // view, and was passed on as such by the runner.
    EXPECT_NE(run.error().database(), nullptr);
    // The version is written near the end of the step list, after the column steps, so a failure
    // among them leaves the old number 30. The triggers come later still, which is why none exists
    // yet.
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 30);
    EXPECT_FALSE(object_exists(conn, "trigger", "trg_project_fts_delete"));
    // Steps before the failure stay done.
    EXPECT_TRUE(in_order(column_names(conn, "project"), {"active_task_id", "owner_id", "drift_threshold"}));

    // With the view gone the name is free, so the next run can create the real sync_state table
    // and add its columns. The steps that succeeded the first time run again and must accept that
    // their columns are already there.
    exec(conn, "DROP VIEW sync_state;");
    migrate(conn);
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 42);
    EXPECT_TRUE(object_exists(conn, "trigger", "trg_project_fts_delete"));
    EXPECT_TRUE(in_order(column_names(conn, "sync_state"), {"local_path", "room_epoch"}));
}

TEST_F(MainMigrationsTest, SealingColumnsAreAddedInOrder) {
    auto conn = open();
    exec(conn, R"(CREATE TABLE sync_op (op_id TEXT PRIMARY KEY, project_id TEXT NOT NULL, device_id TEXT NOT NULL,
                      counter INTEGER NOT NULL, seq INTEGER, kind TEXT NOT NULL, entity TEXT NOT NULL,
                      entity_id TEXT NOT NULL, payload TEXT NOT NULL DEFAULT '{}', actor TEXT NOT NULL,
                      actor_detail TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, applied_at TEXT NOT NULL);)");
    // Calls the one step directly, without the runner, so the result does not depend on the base
    // batch or on any other step. The same call has to create sync_chain_head too, which is
    // checked at the end.
    ASSERT_TRUE(schema::add_sync_op_s5_columns_if_missing(conn));
    const auto names = column_names(conn, "sync_op");
    // Guards the next line: with fewer than six names, names.end() - 6 would point before the
    // start of the vector.
    ASSERT_GE(names.size(), 6u);
    // Stricter than in_order: the six columns must be the last ones, next to each other and in
    // exactly this order. The table above has 13 columns, so they are expected at indexes 13 to
    // 18.
    EXPECT_EQ(std::vector<std::string>(names.end() - 6, names.end()),
              (std::vector<std::string>{"dek_v", "nonce", "prev_hash", "op_hash", "sig", "verified_at"}));
    EXPECT_TRUE(object_exists(conn, "table", "sync_chain_head"));
}

// Needs no database, because it inspects only the list of steps and runs none of them.
TEST(MainMigrationSteps, ListStartsWithThePragmasAndEndsWithVersionThenTriggers) {
    const auto steps = schema::main_migration_steps();
    // Five steps keep the first two and the last two apart with at least one between them, and
    // make sure that size() - 2 cannot wrap around in unsigned arithmetic.
    ASSERT_GE(steps.size(), 5u);
    EXPECT_EQ(steps[0].name, "journal_mode_wal");
    EXPECT_EQ(steps[1].name, "foreign_keys_on");
    // Writing the version after the other schema steps is what makes a failed run repeatable: the
    // file keeps its old number until they have all succeeded. A new step therefore belongs before
    // this one, not at the end of the list.
    EXPECT_EQ(steps[steps.size() - 2].name, "write_schema_version");
    EXPECT_EQ(steps[steps.size() - 1].name, "trigger_batch");
}

}  // namespace
}  // namespace kestrune::db

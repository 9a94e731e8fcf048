// Individual migration steps: rebuilds, backfills and versioned steps on prepared files.
#include <set>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "migration_test_support.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::testing {
namespace {

// Each test starts on a new empty file and runs the steps part-way itself, or switches to a copy
// of a file the whole runner has migrated.
class Step : public ::testing::Test {
protected:
    // emplace builds the connection in place at the start of each test, which is why conn_ is an
    // optional: Connection is made from an open file, and the fixture is constructed before there
    // is one.
    void SetUp() override { conn_.emplace(open_plain(folder_ / "kestrune.db")); }
    // Replaces the connection from SetUp with one on a second file, so rows or tables written
    // through c() before this call are no longer visible afterwards. Tests that need it therefore
    // call it before their first statement.
    void use_migrated() { conn_.emplace(kestrune::testing::migrated_main_db(folder_ / "migrated.db")); }
    Connection& c() { return *conn_; }
    // Declared before conn_ on purpose: members are destroyed in reverse order, so the connection
    // is gone before the folder object that holds its database file.
    kestrune::testing::TempFolder folder_{"db"};
    std::optional<Connection> conn_;
};

// Tasks a and b share the creation time 10:00 and c is older at 09:00, so the expected order is a,
// b, c. Row b is inserted before a, which means that numbering by insertion order would give b the
// 1 and fail here.
TEST_F(Step, TaskOrderNumbersNewestFirstTiesByAscendingIdAndIsStable) {
    use_migrated();
    ASSERT_TRUE(ok(c().execute_batch(
        "INSERT INTO project (id, name, goal_statement) VALUES ('p', 'P', 'g');"
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph', 'p', 'One', 1);"
        "INSERT INTO task (id, phase_id, name, created_at) VALUES ('b', 'ph', 'b', '10:00'), ('a', 'ph', 'a', '10:00'),"
        " ('c', 'ph', 'c', '09:00');")));
    ASSERT_TRUE(ok(schema::ensure_task_order(c())));
    EXPECT_EQ(query_int(c(), "SELECT task_order FROM task WHERE id='a'"), 1);
    EXPECT_EQ(query_int(c(), "SELECT task_order FROM task WHERE id='b'"), 2);
    EXPECT_EQ(query_int(c(), "SELECT task_order FROM task WHERE id='c'"), 3);
    // Joins each id with its number, as in a1 or c3, next to the schema and row dumps, so two
    // tasks trading numbers on the second run would change the string even if no row were added or
    // lost.
    const auto numbered = dump_schema(c()) + dump_rows(c()) + query_text(c(), "SELECT group_concat(id || task_order) FROM task");
    ASSERT_TRUE(ok(schema::ensure_task_order(c())));
    EXPECT_EQ(dump_schema(c()) + dump_rows(c()) + query_text(c(), "SELECT group_concat(id || task_order) FROM task"), numbered);
}

TEST_F(Step, LegacyTaskWithUnknownStatusFailsRollsBackAndForeignKeysAreOnAgain) {
    // The old CHECK list admits 'weird', so the row can be stored, but the rebuild has no status
    // to map it to. The table declares no foreign key on phase_id, hence no phase row is needed.
    ASSERT_TRUE(ok(c().execute_batch(
        "CREATE TABLE task (id TEXT PRIMARY KEY, phase_id TEXT NOT NULL, name TEXT NOT NULL,"
        " status TEXT NOT NULL CHECK (status IN ('pending', 'complete', 'weird')), spec TEXT NOT NULL DEFAULT '',"
        " constraints TEXT NOT NULL DEFAULT '[]', acceptance_criteria TEXT NOT NULL DEFAULT '',"
        " context_dependencies TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL DEFAULT 'x', updated_at TEXT NOT NULL DEFAULT 'x');"
        "INSERT INTO task (id, phase_id, name, status) VALUES ('t', 'ph', 'n', 'weird');")));
    auto r = schema::rebuild_legacy_task_status(c());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(query_int(c(), "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_text(c(), "SELECT status FROM task"), "weird");
    // Creating a table is transactional in SQLite, so the rollback also removes the scratch table.
    // A leftover one would block the next attempt at the same rebuild.
    EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM sqlite_master WHERE name='task_new'"), 0);
}

TEST_F(Step, McpTokensAreFreshHexAndExistingOnesKept) {
    use_migrated();
    // Two projects with an empty token are needed: one UPDATE with a single generated value would
    // fill both and pass the length and hex checks, but not the comparison of a with b. 'keep' is
    // neither 64 characters long nor hex, so being non-empty is enough for a token to be left
    // alone.
    ASSERT_TRUE(ok(c().execute_batch("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES"
                                     " ('a','A','g',''), ('b','B','g',''), ('c','C','g','keep');")));
    ASSERT_TRUE(ok(schema::ensure_project_mcp_tokens(c())));
    const auto a = query_text(c(), "SELECT mcp_token FROM project WHERE id='a'");
    const auto b = query_text(c(), "SELECT mcp_token FROM project WHERE id='b'");
    // 64 hex digits stand for 32 bytes.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    EXPECT_EQ(query_text(c(), "SELECT mcp_token FROM project WHERE id='c'"), "keep");
}

TEST_F(Step, ContextEdgeRebuildKeepsExistingOriginConfidenceAndReferences) {
    // An intermediate shape: origin and confidence present, but the relationship list lacks 'related_to'.
    ASSERT_TRUE(ok(run_steps_until(c(), "base_batch")));
    // Planted before base_batch runs, so the later steps meet this shape instead of a current one.
    // SQLite accepts the references to context_node although that table may not exist yet; the
    // parent is needed only when rows are written.
    ASSERT_TRUE(ok(c().execute_batch(
        "CREATE TABLE context_edge (id TEXT PRIMARY KEY, source_node_id TEXT NOT NULL REFERENCES context_node(id) ON DELETE CASCADE,"
        " target_node_id TEXT NOT NULL REFERENCES context_node(id) ON DELETE CASCADE,"
        " relationship TEXT NOT NULL CHECK (relationship IN ('depends_on', 'conflicts_with', 'supersedes')),"
        " origin TEXT NOT NULL DEFAULT 'manual' CHECK (origin IN ('manual', 'auto', 'quorbcoder')),"
        " confidence REAL, last_verified_at TEXT, signals_json TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL,"
        " UNIQUE(source_node_id, target_node_id, relationship));")));
    ASSERT_TRUE(ok(run_steps_until(c(), "rebuild_context_edge_with_origin")));
    // The context_edge row is given by position and so depends on the column order of the table
    // planted above. Its values differ from the defaults ('auto' not 'manual', 0.7 not null, a
    // non-empty signals_json), so a rebuild that refilled a column from its default would be
    // noticed.
    ASSERT_TRUE(ok(c().execute_batch(
        "INSERT INTO project (id, name, goal_statement) VALUES ('p','P','g');"
        "INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES ('n1','p','a','rule','project','x'),"
        " ('n2','p','b','rule','project','y');"
        "INSERT INTO context_edge VALUES ('e1','n1','n2','depends_on','auto',0.7,'2024-05-01','{\"s\":1}','2024-01-01');"
        "INSERT INTO edge_change_event (id, project_id, derive_run_id, source_node_id, target_node_id, relationship, action,"
        " prior_edge_id) VALUES ('x','p','r','n1','n2','depends_on','remove','e1');")));
    ASSERT_TRUE(ok(schema::rebuild_context_edge_with_origin(c())));
    EXPECT_EQ(query_text(c(), "SELECT origin FROM context_edge WHERE id='e1'"), "auto");
    EXPECT_EQ(query_text(c(), "SELECT CAST(confidence AS TEXT) FROM context_edge WHERE id='e1'"), "0.7");
    EXPECT_EQ(query_text(c(), "SELECT last_verified_at FROM context_edge WHERE id='e1'"), "2024-05-01");
    EXPECT_EQ(query_text(c(), "SELECT signals_json FROM context_edge WHERE id='e1'"), "{\"s\":1}");
    // With foreign keys on, dropping a table in SQLite first deletes its rows, and that sets off
    // whatever action the references to them declare. A reference still reading e1 shows that the
    // swap of tables did not reach the change event.
    EXPECT_EQ(query_text(c(), "SELECT prior_edge_id FROM edge_change_event WHERE id='x'"), "e1");
    EXPECT_EQ(query_int(c(), "PRAGMA foreign_keys"), 1);
    EXPECT_NE(stored_sql(c(), "context_edge").find("'related_to'"), std::string::npos);
    // Indexes disappear together with the table they belong to, so the rebuild has to create both
    // again after the new table takes the old name.
    EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_context_edge_source','idx_context_edge_target')"), 2);
}

TEST_F(Step, ScopeNotifiedFilledOnlyForUnversionedAlertsOfLatestReceipt) {
    use_migrated();
    // r1 has an alert whose rules_version is null, and r2 one with version 3, so just r1
    // qualifies. In the raw string the JSON text "src\\a.rs" is an escaped single backslash,
    // meaning the path src\a.rs. Each task has one receipt, which is thus its latest.
    ASSERT_TRUE(ok(c().execute_batch(R"sql(
        INSERT INTO project (id, name, goal_statement) VALUES ('p','P','g');
        INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph','p','One',1);
        INSERT INTO task (id, phase_id, name) VALUES ('t1','ph','a'), ('t2','ph','b');
        INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,
            explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal)
        VALUES ('r1','t1','p','review','2024-01-01','d','h','[]','{}','[]','[]','{}','{}','clean'),
               ('r2','t2','p','review','2024-01-01','d','h','[]','{}','[]','[]','{}','{}','clean');
        INSERT INTO receipt_zerk_check (receipt_id, files_json) VALUES
            ('r1', '{"src\\a.rs":0.9,"b.rs":0.2}'), ('r2', '{"c.rs":0.8}');
        INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, week_start, decided_at, justification_json) VALUES
            ('r1','p',0.5,'alert','w','d','{"rules_version":null,"z":1}'),
            ('r2','p',0.5,'alert','w','d','{"rules_version":3}');
    )sql")));
    auto changed = schema::backfill_scope_notified(c());
    ASSERT_TRUE(changed.has_value());
    // The returned number counts rewritten ledger rows: r1 is one, and r2 is passed over even
    // though its file scores 0.8.
    EXPECT_EQ(*changed, 1);
    // The backslash path comes out as src/a.rs, and b.rs with its 0.2 is left out. The comparison
    // is on the exact text, so the place of the new key matters too: scope_notified sits between
    // rules_version and z, in alphabetical order.
    EXPECT_EQ(query_text(c(), "SELECT justification_json FROM policy_ledger WHERE receipt_id='r1'"),
              R"({"rules_version":null,"scope_notified":["src/a.rs"],"z":1})");
    EXPECT_EQ(query_text(c(), "SELECT justification_json FROM policy_ledger WHERE receipt_id='r2'"), R"({"rules_version":3})");
}

TEST_F(Step, SpecsFtsWithOtherTokenizerIsRebuiltOnceAndRefilled) {
    ASSERT_TRUE(ok(run_steps_until(c(), "base_batch")));
    // Has to exist before base_batch, so that the file reaches the upgrade step with a tokenizer
    // that does no stemming.
    ASSERT_TRUE(ok(c().execute_batch(
        "CREATE VIRTUAL TABLE specs_fts USING fts5(entity_type, entity_id, name, content, tokenize = 'unicode61');")));
    ASSERT_TRUE(ok(run_steps_until(c(), "upgrade_specs_fts_tokenizer")));
    ASSERT_TRUE(ok(c().execute_batch(
        "INSERT INTO project (id, name, goal_statement) VALUES ('p','Runner','running fast');"
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph','p','One',1);"
        "INSERT INTO task (id, phase_id, name) VALUES ('t','ph','Task');")));
    ASSERT_TRUE(ok(schema::upgrade_specs_fts_tokenizer(c())));
    EXPECT_NE(stored_sql(c(), "specs_fts").find("porter"), std::string::npos);
    // One entry each for the project, the phase and the task.
    EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM specs_fts"), 3);
    // The project row matches because porter reduces "running" to "run". Under plain unicode61
    // neither "Runner" nor "running" equals the search word, and the count would be 0.
    EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM specs_fts WHERE specs_fts MATCH 'run'"), 1);  // stemmed
    // Makes a gap that a second refill would close again. A count of 2 instead of 3 after the next
    // call is thus the evidence that the tokenizer was found correct and the table left as it was.
    ASSERT_TRUE(ok(c().execute_batch("DELETE FROM specs_entry WHERE entity_type = 'task';")));
    ASSERT_TRUE(ok(schema::upgrade_specs_fts_tokenizer(c())));
    EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM specs_fts"), 2);  // not rebuilt again
}

TEST_F(Step, VersionedStepsSeedAndFillFromExistingRows) {
    // Stop before schema_v28 to seed rows it and the later steps read.
    ASSERT_TRUE(ok(run_steps_until(c(), "schema_v28")));
    // Project A gets five checks and three canaries in the order positive, negative, positive;
    // project B gets nothing, to cover a project without history.
    ASSERT_TRUE(ok(c().execute_batch(R"sql(
        INSERT INTO project (id, name, goal_statement) VALUES ('A','A','g'), ('B','B','g');
        INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph','A','One',1);
        INSERT INTO task (id, phase_id, name) VALUES ('t','ph','a');
        INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,
            explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal)
        VALUES ('r1','t','A','review','1','d','h','[]','{}','[]','[]','{}','{}','clean'),
               ('r2','t','A','review','2','d','h','[]','{}','[]','[]','{}','{}','clean'),
               ('r3','t','A','review','3','d','h','[]','{}','[]','[]','{}','{}','clean'),
               ('r4','t','A','review','4','d','h','[]','{}','[]','[]','{}','{}','clean'),
               ('r5','t','A','review','5','d','h','[]','{}','[]','[]','{}','{}','clean');
        INSERT INTO receipt_zerk_check (receipt_id) VALUES ('r1'),('r2'),('r3'),('r4'),('r5');
        INSERT INTO canary (id, project_id, receipt_id, kind, process_hit, created_at) VALUES
            ('c1','A','r1','positive',0,'x'), ('c2','A','r1','negative',0,'x'), ('c3','A','r1','positive',0,'x');
    )sql")));
    ASSERT_TRUE(ok(schema::schema_v28(c())));
    // After positive, negative, positive the next kind is negative, and checks_seen starts at the
    // five checks already stored, not at 0.
    EXPECT_EQ(query_text(c(), "SELECT next_kind || ',' || owed || ',' || checks_seen FROM canary_slots WHERE project_id='A'"),
              "negative,0,5");
    // A project without canaries or checks still receives a row, starting with positive and zero
    // counts.
    EXPECT_EQ(query_text(c(), "SELECT next_kind || ',' || owed || ',' || checks_seen FROM canary_slots WHERE project_id='B'"),
              "positive,0,0");
}

TEST_F(Step, OutcomeFillFromLegacyErrors) {
    use_migrated();
    // An older judgement table without `outcome`.
    ASSERT_TRUE(ok(c().execute_batch(
        "DROP TABLE receipt_zerk_check;"
        "CREATE TABLE receipt_zerk_check (receipt_id TEXT PRIMARY KEY, error TEXT, checked_at TEXT);"
        "INSERT INTO receipt_zerk_check VALUES ('a',NULL,'t'),('b','SUPERSEDED','t'),('c','LOCAL_ERROR','t'),"
        " ('d','HOST_GONE','t'),('e',NULL,NULL);")));
    ASSERT_TRUE(ok(schema::schema_v29(c())));
    // Row a has no error but a checked_at and counts as answered; row e has neither, so its
    // outcome stays null. coalesce turns that null into a dash because group_concat skips nulls,
    // which would hide the fifth row. The subquery fixes the order.
    EXPECT_EQ(query_text(c(), "SELECT group_concat(coalesce(outcome,'-'), ',') FROM (SELECT outcome FROM receipt_zerk_check ORDER BY receipt_id)"),
              "answered,skipped,unanswered,refused,-");
}

TEST_F(Step, ClaimSourceFillAndCheckListsAcceptAndReject) {
    ASSERT_TRUE(ok(run_steps_until(c(), "schema_v35")));
    // The four rows separate the rules for source. 'attention:42' also has a tap time of 900, so
    // the prefix must win over the time, and 'ATTENTION:7' shows that its case is ignored. Without
    // the prefix, a null time gives verdict (abc) and a present one gives sheet (def).
    ASSERT_TRUE(ok(c().execute_batch(R"sql(
        INSERT INTO project (id, name, goal_statement) VALUES ('p','P','g');
        INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph','p','One',1);
        INSERT INTO task (id, phase_id, name) VALUES ('t','ph','a');
        INSERT INTO claim_labels (claim_hash, project_id, ticket_id, paths_json, label, ms_to_tap, provenance_class, created_at)
        VALUES ('attention:42','p','t','[]','expected',900,'agent','x'), ('ATTENTION:7','p','t','[]','expected',NULL,'agent','x'),
               ('abc','p','t','[]','expected',NULL,'agent','x'), ('def','p','t','[]','expected',1200,'agent_shell','x');
    )sql")));
    ASSERT_TRUE(ok(schema::migrate_main_db(c())));
    // In byte order of claim_hash: ATTENTION:7, abc, attention:42, def.
    EXPECT_EQ(query_text(c(), "SELECT group_concat(source, ',') FROM (SELECT source FROM claim_labels ORDER BY claim_hash)"),
              "attention,verdict,attention,sheet");

    struct Case { const char* sql; bool accepted; };
    // The cases share one database and run in this order; an accepted row stays for those after
    // it. For the span limit, 200 characters pass and 201 fail. The third span has 70 pairs of é
    // and €, which is 140 characters but 70 × (2 + 3) = 350 bytes, so its rejection shows that the
    // limit counts bytes.
    const Case cases[] = {
        {"INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) VALUES ('o1','p','d',1,-2,'create','e','i','user')", true},
        {"INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) VALUES ('o2','p','d',1,0,'create','e','i','user')", false},
        {"INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) VALUES ('o3','p','d',1,-3,'create','e','i','user')", false},
        {"INSERT INTO interrupt_bucket VALUES ('p', 1.2, 'x')", false},
        {"INSERT INTO interrupt_bucket VALUES ('p', 1, 'x')", true},
        {"INSERT INTO related_project VALUES ('p', 'p', 'x')", false},
        {"INSERT INTO claim_labels (claim_hash, project_id, ticket_id, paths_json, label, provenance_class, created_at) VALUES ('h1','p','t','[]','expected','human','x')", false},
        {"INSERT INTO session_utterance (id, project_id, session_id, source, class, span, ts) VALUES ('u1','p','s','prompt','risk_action', printf('%.200c', 'a'), 't')", true},
        {"INSERT INTO session_utterance (id, project_id, session_id, source, class, span, ts) VALUES ('u2','p','s','prompt','risk_action', printf('%.201c', 'a'), 't')", false},
        {"INSERT INTO session_utterance (id, project_id, session_id, source, class, span, ts) VALUES ('u3','p','s','prompt','risk_action', replace(printf('%.70c', 'a'), 'a', 'é€'), 't')", false},
        {"INSERT INTO work_intent (id, project_id, intent_text, source, declared_at) VALUES ('w1','p','x','manual','t')", false},
        {"INSERT INTO change_event (project_id, source, change_type, file_path, provenance_class) VALUES ('p','manual_sync','file_add','a','human')", false},
        {"INSERT INTO change_event (project_id, source, change_type, file_path, provenance_class) VALUES ('p','manual_sync','file_add','a','human_unknown')", true},
        {"INSERT INTO hook_trigger (id, project_id, session_id, kind, path, ts, notified) VALUES ('h','p','s','test_deleted','a','t',2)", false},
        {"INSERT INTO canary_slots (project_id, next_kind) VALUES ('p', 'positive')", true},
    };
    for (const auto& tc : cases) {
        // A rejected statement is an expected result here, so the loop compares the success flag
        // and goes on; the SQL text in the message tells which case differed.
        EXPECT_EQ(c().execute_batch(tc.sql).has_value(), tc.accepted) << tc.sql;
    }
    // The accepted insert named only the project and the kind, so the tier was filled in by the
    // table itself.
    EXPECT_EQ(query_text(c(), "SELECT next_tier FROM canary_slots WHERE project_id='p'"), "same_dir");
}

TEST_F(Step, SavepointStepLeavesNothingWhenItsBodyFails) {
    ASSERT_TRUE(ok(run_steps_until(c(), "schema_v41")));
    // A squatting scratch table makes the zerk_packet rebuild of v41 fail after its first columns were added.
    ASSERT_TRUE(ok(c().execute_batch("CREATE TABLE zerk_packet (project_id TEXT, packet_hash TEXT, body BLOB, bytes INTEGER,"
                                     " created_at TEXT);"
                                     "CREATE TABLE zerk_packet_new (x);")));
    // The step first adds columns such as shown, then fails on creating zerk_packet_new, so there
    // is finished work to undo.
    EXPECT_FALSE(schema::schema_v41(c()).has_value());
    EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM pragma_table_info('ticketless_risk_notice') WHERE name='shown'"), 0);
    // RELEASE of an unknown savepoint is an error in SQLite, so this failure is the wanted result.
    // ROLLBACK TO undoes changes but keeps the savepoint open; the step must release it too, or
    // later writes would stay inside an unfinished transaction.
    EXPECT_FALSE(c().execute_batch("RELEASE schema_v41").has_value());  // nothing left open
    ASSERT_TRUE(ok(c().execute_batch("DROP TABLE zerk_packet_new;")));
    ASSERT_TRUE(ok(schema::schema_v41(c())));
    // The planted zerk_packet had created_at, so its absence proves that the rebuild really ran on
    // the retry.
    EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM pragma_table_info('zerk_packet') WHERE name='created_at'"), 0);
}

// A file whose changes were stored before the program kept when it heard of each: every row stays
// as it was, without a hearing time (its storing time stands for it), and a second run changes
// nothing.
TEST_F(Step, ChangeEventsStoredBeforeHearingTimesWereKeptStayWhole) {
    ASSERT_TRUE(ok(run_steps_until(c(), "ensure_change_event_heard_column")));
    // c2 has a path that is not valid UTF-8: the bytes 61 ff are kept in file_path_raw, while
    // file_path holds text with a replacement character. c1 needs no raw bytes and has null there,
    // so both forms pass through the steps.
    ASSERT_TRUE(ok(c().execute_batch(R"sql(
        INSERT INTO project (id, name, goal_statement) VALUES ('p','P','g');
        INSERT INTO change_event (id, project_id, session_id, timestamp, source, change_type, file_path,
            provenance_class, provenance_ref, blob_oid, file_path_raw)
        VALUES ('c1','p','s1','2026-01-02T03:04:05.678Z','file_watch','file_modify','a.txt','agent','w1',
                '1111111111111111111111111111111111111111', NULL),
               ('c2','p',NULL,'2026-01-02T03:04:06.000Z','manual_sync','file_add','a�',
                'human_unknown',NULL,NULL,X'61ff');
    )sql")));
    const std::string before = dump_rows(c());
    ASSERT_TRUE(ok(run_steps_until(c(), "")));
    // quote turns a null into the word NULL. A bare null would make the whole joined value null,
    // and group_concat would then drop the row silently.
    EXPECT_EQ(query_text(c(), "SELECT group_concat(id || ':' || quote(heard_at), ',') FROM "
                              "(SELECT id, heard_at FROM change_event ORDER BY rowid)"),
              "c1:NULL,c2:NULL");
    // hex of the substituted empty text is empty, so the entry for c1 ends in a bar, while c2
    // shows its two bytes as 61FF.
    EXPECT_EQ(query_text(c(), "SELECT group_concat(timestamp || '|' || provenance_class || '|' || "
                              "IFNULL(provenance_ref, '-') || '|' || hex(IFNULL(file_path_raw, '')), ',') "
                              "FROM (SELECT * FROM change_event ORDER BY rowid)"),
              "2026-01-02T03:04:05.678Z|agent|w1|,2026-01-02T03:04:06.000Z|human_unknown|-|61FF");
    const std::string after = dump_rows(c());
    ASSERT_TRUE(ok(run_steps_until(c(), "")));
    EXPECT_EQ(dump_rows(c()), after);
    // Also shows that dump_rows reacts to a column that holds nothing but nulls, which gives the
    // equality check on the second run its worth.
    EXPECT_NE(before, after) << "the rows gained their column";
}

TEST_F(Step, SchemaV20PurgesPerChangeReportsAndLogsTheCount) {
    use_migrated();
    ASSERT_TRUE(ok(c().execute_batch(
        "INSERT INTO project (id, name, goal_statement) VALUES ('p','P','g');"
        "INSERT INTO drift_report (id, project_id, generated_at, trigger_kind, entries, diagnostics, coverage) VALUES"
        " ('1','p','t','per_change','[]','[]','{}'), ('2','p','t','per_change','[]','[]','{}'),"
        " ('3','p','t','per_change','[]','[]','{}'), ('4','p','t','full_scan','[]','[]','{}');")));
    // Has to be in place before the step runs in order to see its log record.
    logging::Capture capture;
    ASSERT_TRUE(ok(schema::schema_v20(c())));
    EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM drift_report"), 1);
    auto records = capture.find("purged retired per_change drift reports");
    // Stops the test here if the record is absent, since the next line reads records[0].
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(*logging::find_field(records[0], "deleted")), 3);
    ASSERT_TRUE(ok(schema::schema_v20(c())));
    // The capture still holds the record of the first run, so a total of 1 means that a run with
    // nothing to delete logs nothing.
    EXPECT_EQ(capture.find("purged retired per_change drift reports").size(), 1u);
}

}  // namespace
}  // namespace kestrune::db::testing

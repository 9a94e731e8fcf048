// The version-history database's schema runner, from empty and from older files.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/schema/version_schema.hpp"
#include "schema_dump.hpp"
#include "support/temp_folder.hpp"
#include "support/test_paths.hpp"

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

// Checks that migrate_version_db brings an empty, a current or an older file to one and the same
// schema without losing events, and that a failed rebuild leaves the old file as it was. Older
// files are built from the table texts below, or from a fixture script, through a first connection
// that is gone before the migrating one opens. Successful runs from empty and older files share
// expect_current, which compares this column list as a whole, so order counts as well as names.
// Row checks then cover what the schema cannot show: ids, timestamps, snapshot links and nulls in
// the added columns.
const std::vector<std::string> kAllEventColumns = {
    "id",        "timestamp", "entity_type", "entity_id",    "event_type",  "field_changed", "old_value",
    "new_value", "actor",     "actor_detail", "snapshot_id", "op_id",       "project_id"};

// The snapshot table as every earlier schema had it.
constexpr std::string_view kSnapshotTable = R"(CREATE TABLE spec_snapshot (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    project_state TEXT NOT NULL,
    trigger TEXT NOT NULL CHECK (trigger IN ('manual', 'auto', 'milestone')),
    label TEXT
);
)";

// An eleven-column event table whose kinds predate 'task_comment'.
constexpr std::string_view kNarrowEventTable = R"(CREATE TABLE spec_event (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    entity_type TEXT NOT NULL CHECK (entity_type IN ('project', 'phase', 'task', 'constraint', 'decision', 'hook', 'context_node', 'context_edge', 'file_mapping')),
    entity_id TEXT NOT NULL,
    event_type TEXT NOT NULL CHECK (event_type IN ('create', 'update', 'delete', 'restore')),
    field_changed TEXT,
    old_value TEXT,
    new_value TEXT,
    actor TEXT NOT NULL CHECK (actor IN ('user', 'agent', 'system')),
    actor_detail TEXT NOT NULL DEFAULT '',
    snapshot_id INTEGER REFERENCES spec_snapshot(id)
);
CREATE INDEX idx_event_entity ON spec_event(entity_type, entity_id);
)";

// A twelve-column event table that already lists 'task_comment' but predates `project_id`.
constexpr std::string_view kEventTableWithOpId = R"(CREATE TABLE spec_event (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    entity_type TEXT NOT NULL CHECK (entity_type IN ('project', 'phase', 'task', 'constraint', 'decision', 'hook', 'context_node', 'context_edge', 'file_mapping', 'task_comment', 'enforcement_proposal', 'task_report', 'taxonomy_entry')),
    entity_id TEXT NOT NULL,
    event_type TEXT NOT NULL CHECK (event_type IN ('create', 'update', 'delete', 'restore')),
    field_changed TEXT,
    old_value TEXT,
    new_value TEXT,
    actor TEXT NOT NULL CHECK (actor IN ('user', 'agent', 'system')),
    actor_detail TEXT NOT NULL DEFAULT '',
    snapshot_id INTEGER REFERENCES spec_snapshot(id),
    op_id TEXT
);
)";

// Gives each test its own folder with one database path in it. Calling open() again yields another
// connection to the same file, which is how a test hands a prepared file over to the migration.
class VersionSchemaTest : public ::testing::Test {
protected:
    Connection open() { return open_plain(folder_ / "kestrune.version.db"); }
    void migrate(Connection& conn) {
        auto r = schema::migrate_version_db(conn);
        ASSERT_TRUE(r) << r.error().to_string();
    }
    // Uses EXPECT throughout, so one run reports every missing object. It looks for required names
    // and does not count, so extra tables or indexes pass here.
    void expect_current(Connection& conn) {
        EXPECT_EQ(query_int(conn, "PRAGMA user_version"), schema::kVersionDbSchemaVersion);
        EXPECT_EQ(column_names(conn, "spec_event"), kAllEventColumns);
        for (const char* table : {"spec_snapshot", "spec_event", "spec_event_stamp_cursor"}) {
            EXPECT_TRUE(object_exists(conn, "table", table)) << table;
        }
        // Dropping a table in SQLite drops its indexes too, so a rebuilt spec_event has these only
        // if they are created again. The older tables above bring at most idx_event_entity with
        // them.
        for (const char* index : {"idx_event_entity", "idx_event_timestamp", "idx_snapshot_timestamp",
                                  "idx_event_project", "idx_event_project_ts"}) {
            EXPECT_TRUE(object_exists(conn, "index", index)) << index;
        }
    }

    kestrune::testing::TempFolder folder_;
};

TEST_F(VersionSchemaTest, EmptyFileGetsTheWholeSchema) {
    auto conn = open();
    migrate(conn);
    expect_current(conn);
    EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");
    // Indexes that SQLite makes itself for constraints have a null sql column and are left out.
    // The five that remain match the five names in expect_current, so there is no extra one.
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 5);
}

TEST_F(VersionSchemaTest, CurrentFileIsLeftAsItIs) {
    auto conn = open();
    migrate(conn);
    // The snapshot goes in first and, in an empty table, gets id 1, which the event then refers
    // to. The event also fills project_id, so a second run that reset that column would change the
    // row dump.
    exec(conn, "INSERT INTO spec_snapshot (project_state, trigger) VALUES ('{}', 'manual');"
               "INSERT INTO spec_event (entity_type, entity_id, event_type, actor, snapshot_id, project_id) "
               "VALUES ('task_comment', 'c1', 'create', 'agent', 1, 'p1');");
    const std::string schema = dump_schema(conn);
    const std::string rows = dump_rows(conn);
    migrate(conn);
    EXPECT_EQ(dump_schema(conn), schema);
    EXPECT_EQ(dump_rows(conn), rows);
}

struct OlderFile {
    const char* name;
    std::string_view event_table;
    // Set apart from the table text, so that the same narrow table can be tried under versions 1
    // and 3.
    int stored_version;
    friend void PrintTo(const OlderFile& f, std::ostream* os) { *os << f.name; }
};

class VersionSchemaFromOlderFile : public VersionSchemaTest, public ::testing::WithParamInterface<OlderFile> {};

TEST_P(VersionSchemaFromOlderFile, KeepsEveryEventAndGainsTheNewColumns) {
    {
        auto conn = open();
        exec(conn, kSnapshotTable);
        exec(conn, GetParam().event_table);
        // The values are picked to expose a careless copy: ids 7 and 9 leave a gap that
        // renumbering would close, the fixed timestamps differ from the column's default of the
        // current time, and one event has a snapshot while the other has none.
        exec(conn, "INSERT INTO spec_snapshot (id, project_state, trigger) VALUES (4, '{}', 'milestone');"
                   "INSERT INTO spec_event (id, timestamp, entity_type, entity_id, event_type, actor, snapshot_id) "
                   "VALUES (7, '2024-01-02T03:04:05.678Z', 'task', 't1', 'update', 'user', NULL),"
                   "       (9, '2024-01-02T03:04:06.000Z', 'phase', 'ph1', 'restore', 'system', 4);");
        exec(conn, "PRAGMA user_version = " + std::to_string(GetParam().stored_version) + ";");
    }
    auto conn = open();
    migrate(conn);
    expect_current(conn);
    // Joining null with || gives null, and group_concat skips nulls, so without COALESCE a row
    // would vanish from the result. Event 7 has no snapshot and reads 7@...:-:null:null, while
    // event 9 keeps snapshot 4. The ordered subquery feeds the rows in id order.
    EXPECT_EQ(query_text(conn, "SELECT group_concat(id || '@' || timestamp || ':' || COALESCE(snapshot_id, '-') || ':' "
                               "|| COALESCE(op_id, 'null') || ':' || COALESCE(project_id, 'null'), ' ') "
                               "FROM (SELECT * FROM spec_event ORDER BY id)"),
              "7@2024-01-02T03:04:05.678Z:-:null:null 9@2024-01-02T03:04:06.000Z:4:null:null");
    // Reads the stored CREATE text. For the two narrow files this shows that the CHECK list was
    // replaced, which SQLite cannot do with a plain ADD COLUMN; the third file listed the kind
    // from the start.
    EXPECT_NE(query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'spec_event'").find("'task_comment'"),
              std::string::npos);
    // New kinds are accepted, and ids keep growing past the old ones.
    exec(conn, "INSERT INTO spec_event (entity_type, entity_id, event_type, actor) VALUES "
               "('task_comment', 'c', 'create', 'agent');");
    // The highest old id is 9, so the next one is 10. Copying the rows under new ids would have
    // given 3.
    EXPECT_EQ(query_int(conn, "SELECT MAX(id) FROM spec_event"), 10);
    // Enforcement is a setting of the connection and is not stored in the file, so it must be read
    // on the connection that ran the migration.
    EXPECT_EQ(query_int(conn, "PRAGMA foreign_keys"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, VersionSchemaFromOlderFile,
    ::testing::Values(OlderFile{"narrow_kinds_v1", kNarrowEventTable, 1}, OlderFile{"narrow_kinds_v3", kNarrowEventTable, 3},
                      OlderFile{"without_project_id_v4", kEventTableWithOpId, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The hand-made older file the program is also tried on (tests/db/fixtures/legacy_version.sql),
// opened the way the program opens it: backed up, rebuilt once, every row kept.
TEST_F(VersionSchemaTest, OlderFileFromTheFixtureOpensWithEveryEventKept) {
    std::ifstream in(kestrune::testing::source_dir() / "tests/db/fixtures/legacy_version.sql");
    std::stringstream sql;
    sql << in.rdbuf();
    // A file that cannot be opened yields no text, and the test stops here before it could run an
    // empty script.
    ASSERT_FALSE(sql.str().empty()) << "missing fixture legacy_version.sql";
    // Names just the eleven older columns, so the same query works before and after the migration
    // and the two texts can be compared directly. quote() turns null into the word NULL and puts
    // real text in quotes, which keeps a null apart from an empty string and keeps its row in the
    // result.
    constexpr std::string_view kOldColumns =
        "SELECT group_concat(id || '|' || timestamp || '|' || entity_type || '|' || entity_id || '|' || event_type || "
        "'|' || quote(field_changed) || '|' || quote(old_value) || '|' || quote(new_value) || '|' || actor || '|' || "
        "actor_detail || '|' || quote(snapshot_id), char(10)) FROM (SELECT * FROM spec_event ORDER BY id)";
    // Declared outside the block so that it outlives the first connection, which must be gone
    // before open_version_db takes the same path.
    std::string before;
    {
        auto conn = open();
        exec(conn, sql.str());
        before = query_text(conn, kOldColumns);
    }
    auto opened = open_version_db(folder_ / "kestrune.version.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    expect_current(*opened);
    EXPECT_EQ(query_text(*opened, kOldColumns), before);
    // Together with the text comparison above, this shows that the nine events came over with both
    // added columns null, with no value made up for them.
    EXPECT_EQ(query_int(*opened, "SELECT COUNT(*) FROM spec_event WHERE op_id IS NULL AND project_id IS NULL"), 9);
    EXPECT_EQ(query_int(*opened, "SELECT COUNT(*) FROM spec_snapshot"), 2);
    EXPECT_EQ(folder_.names_starting("kestrune.version.backup-v3-").size(), 1u);
    exec(*opened, "INSERT INTO spec_event (entity_type, entity_id, event_type, actor) VALUES "
                  "('task_comment', 'c', 'create', 'agent');");
    // Nine events are kept, yet the next id is 13, so numbering goes on from the ids already used
    // up to 12 and not from the row count.
    EXPECT_EQ(query_int(*opened, "SELECT MAX(id) FROM spec_event"), 13);
}

TEST_F(VersionSchemaTest, RebuildThatWouldLeaveADanglingSnapshotIsRolledBack) {
    {
        auto conn = open();
        exec(conn, kSnapshotTable);
        exec(conn, kNarrowEventTable);
        // No snapshot 99 exists, so enforcement has to be off for this insert to pass. The setting
        // ends with this connection and does not reach the one opened below.
        exec(conn, "PRAGMA foreign_keys = OFF;"
                   "INSERT INTO spec_event (entity_type, entity_id, event_type, actor, snapshot_id) "
                   "VALUES ('task', 't1', 'restore', 'user', 99);"
                   "PRAGMA user_version = 3;");
    }
    auto conn = open();
    auto run = schema::migrate_version_db(conn);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().to_string(), "spec_event entity_type migration left dangling foreign keys");
    // The old CREATE text, without the newer kind, must still be in place: the table swap was
    // undone along with the copy.
    EXPECT_EQ(query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'spec_event'").find("'task_comment'"),
              std::string::npos);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM spec_event"), 1);
    // A leftover table under this name would show that part of the rebuild outlived the rollback.
    EXPECT_FALSE(object_exists(conn, "table", "spec_event_new"));
    // The failure path has to leave enforcement on as well, or later writes on this connection
    // could add more dangling references.
    EXPECT_EQ(query_int(conn, "PRAGMA foreign_keys"), 1);
    // The stored version stays at 3, so the file does not pass for a migrated one.
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 3);
}

TEST_F(VersionSchemaTest, DatabaseRefusesValuesOutsideTheChecks) {
    auto conn = open();
    migrate(conn);
    struct Case {
        const char* sql;
        bool accepted;
    };
    // Each refused event or snapshot has one value outside its list, such as 'receipt' or 'robot',
    // so the refusal points to that one check. Order matters for the cursor rows: id 1 is stored
    // first, and id 2 is then refused although it repeats no key, which shows that the id itself
    // is restricted.
    const Case cases[] = {
        {"INSERT INTO spec_event (entity_type, entity_id, event_type, actor) VALUES ('taxonomy_entry', 'x', 'delete', 'system')", true},
        {"INSERT INTO spec_event (entity_type, entity_id, event_type, actor) VALUES ('receipt', 'x', 'delete', 'system')", false},
        {"INSERT INTO spec_event (entity_type, entity_id, event_type, actor) VALUES ('task', 'x', 'rename', 'system')", false},
        {"INSERT INTO spec_event (entity_type, entity_id, event_type, actor) VALUES ('task', 'x', 'create', 'robot')", false},
        {"INSERT INTO spec_snapshot (project_state, trigger) VALUES ('{}', 'nightly')", false},
        {"INSERT INTO spec_event_stamp_cursor (id, last_examined_id) VALUES (1, 0)", true},
        {"INSERT INTO spec_event_stamp_cursor (id, last_examined_id) VALUES (2, 0)", false},
    };
    for (const auto& c : cases) {
        // Compares success with the expected outcome, so a row wrongly accepted fails just as one
        // wrongly refused does, and the loop goes on to the next case.
        EXPECT_EQ(conn.execute_batch(c.sql).has_value(), c.accepted) << c.sql;
    }
}

}  // namespace
}  // namespace kestrune::db

// The registry database's schema step, on new and older files.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/schema/registry_schema.hpp"
#include "schema_dump.hpp"
#include "support/temp_folder.hpp"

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

class RegistrySchemaTest : public ::testing::Test {
protected:
    Connection open() { return open_plain(folder_ / "registry.db"); }
    // A failed ASSERT in a helper returns from the helper alone, so the calling test still runs
    // its next lines after a failed init.
    void init(Connection& conn) {
        auto r = schema::init_registry_schema(conn);
        ASSERT_TRUE(r) << r.error().to_string();
    }
    kestrune::testing::TempFolder folder_;
};

TEST_F(RegistrySchemaTest, NewFileGetsSevenTablesThreeIndexesAndVersion4) {
    auto conn = open();
    init(conn);
    for (const char* table : {"account", "workspace", "project_registry", "project_link", "project_link_shared_node",
                              "workspace_context_node", "org_context"}) {
        EXPECT_TRUE(object_exists(conn, "table", table)) << table;
    }
    for (const char* index : {"idx_registry_account", "idx_project_link_workspace", "idx_workspace_context_node_workspace"}) {
        EXPECT_TRUE(object_exists(conn, "index", index)) << index;
    }
    // The exact count also bars extra tables, which the name loop above would not notice.
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 7);
    EXPECT_EQ(column_names(conn, "account"), (std::vector<std::string>{"id", "email", "created_at", "clerk_user_id"}));
    EXPECT_EQ(column_names(conn, "project_registry"),
              (std::vector<std::string>{"id", "name", "path", "account_id", "active", "last_opened", "agent_adapter",
                                        "workspace_id", "discoverable", "created_at"}));
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), schema::kRegistryDbSchemaVersion);
    EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");

    // Gives the row dump something to compare, so a second init that emptied or rewrote account
    // would show.
    exec(conn, "INSERT INTO account (id, email) VALUES ('a', 'a@example.com');");
    const std::string schema = dump_schema(conn);
    const std::string rows = dump_rows(conn);
    init(conn);
    EXPECT_EQ(dump_schema(conn), schema);
    EXPECT_EQ(dump_rows(conn), rows);
}

struct RegistryShape {
    const char* name;
    // Starts with a comma when not empty, because it is spliced in between the last column and the
    // closing bracket of the CREATE TABLE.
    const char* extra_columns;  // appended to the oldest project_registry shape
    // SQLite appends an added column at the end, so the last names show what was gained:
    // workspace_only goes from nine columns to ten, ending in workspace_id, discoverable.
    std::vector<std::string> expected_tail;
    friend void PrintTo(const RegistryShape& s, std::ostream* os) { *os << s.name; }
};

class RegistryColumnsFromOlderShape : public RegistrySchemaTest, public ::testing::WithParamInterface<RegistryShape> {};

TEST_P(RegistryColumnsFromOlderShape, GainsOnlyTheMissingColumns) {
    {
        auto conn = open();
        exec(conn, std::string(R"(CREATE TABLE account (id TEXT PRIMARY KEY, email TEXT NOT NULL, created_at TEXT);
            CREATE TABLE workspace (id TEXT PRIMARY KEY, name TEXT NOT NULL);
            CREATE TABLE project_registry (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL,
                account_id TEXT NOT NULL REFERENCES account(id), active INTEGER NOT NULL DEFAULT 1,
                last_opened TEXT, agent_adapter TEXT, created_at TEXT)") +
                       GetParam().extra_columns + R"();
            INSERT INTO account (id, email, created_at) VALUES ('acc', 'e', 'now');
            INSERT INTO project_registry (id, name, path, account_id) VALUES ('p', 'P', '/p', 'acc');
            PRAGMA user_version = 2;)");
    }
    auto conn = open();
    init(conn);
    const auto names = column_names(conn, "project_registry");
    const auto& tail = GetParam().expected_tail;
    // Without this stop, a table with too few columns would make the iterator below point before
    // the start of the vector.
    ASSERT_GE(names.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<long>(tail.size()), names.end()), tail);
    // The row was inserted without this column, so 0 is the column's default, whether the table
    // had it already or just gained it.
    EXPECT_EQ(query_int(conn, "SELECT discoverable FROM project_registry WHERE id = 'p'"), 0);
    // The older account gains the identity column as its last column, with no value in old rows.
    EXPECT_EQ(column_names(conn, "account").back(), "clerk_user_id");
    EXPECT_EQ(query_text(conn, "SELECT clerk_user_id FROM account"), "<null>");
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), schema::kRegistryDbSchemaVersion);
}

// The shape's name becomes part of the test name, so it must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RegistryColumnsFromOlderShape,
    ::testing::Values(
        RegistryShape{"neither", "", {"created_at", "workspace_id", "discoverable"}},
        RegistryShape{"workspace_only", ", workspace_id TEXT REFERENCES workspace(id)", {"workspace_id", "discoverable"}},
        RegistryShape{"both", ", workspace_id TEXT REFERENCES workspace(id), discoverable INTEGER NOT NULL DEFAULT 0",
                      {"created_at", "workspace_id", "discoverable"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistrySchemaTest, FailedColumnStepLeavesTheVersionAlone) {
    {
        auto conn = open();
        // account as a view: the batch leaves it, the identity column step cannot alter it.
        exec(conn, "CREATE VIEW account AS SELECT 'a' AS id, '' AS email; PRAGMA user_version = 3;");
    }
    auto conn = open();
    // Called directly because the init helper asserts success, and here the error itself is
    // examined.
    auto r = schema::init_registry_schema(conn);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().database(), nullptr);
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 3);
    // The steps before it stay done, and no transaction is left open.
    EXPECT_TRUE(object_exists(conn, "table", "org_context"));
    // A table created whole ends in created_at, while one that gained its columns by ALTER ends in
    // discoverable, so this tells which way it was made.
    EXPECT_EQ(column_names(conn, "project_registry").back(), "created_at");
    // SQLite refuses BEGIN inside an open transaction, so success here proves that the failed run
    // left none.
    EXPECT_TRUE(conn.execute_batch("BEGIN; COMMIT;"));
}

}  // namespace
}  // namespace kestrune::db

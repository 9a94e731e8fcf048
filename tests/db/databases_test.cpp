// The three openers: each brings its file to its schema version, backs up older files first and
// leaves a current file untouched.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/schema/main_migrations.hpp"
#include "db/schema/registry_schema.hpp"
#include "db/schema/version_schema.hpp"
#include "logging/log.hpp"
#include "schema_dump.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db {
namespace {

using testing::dump_rows;
using testing::dump_schema;
using testing::exec;
using testing::open_plain;
using testing::query_int;

using Opener = Result<Connection> (*)(const std::filesystem::path&);

struct OpenerCase {
    const char* name;
    Opener open;
    const char* file;
    const char* label;
    std::int64_t version;
    const char* backup_prefix;
    friend void PrintTo(const OpenerCase& c, std::ostream* os) { *os << c.name; }
};

class OpenerTest : public ::testing::TestWithParam<OpenerCase> {
protected:
    std::filesystem::path path() const { return folder_ / GetParam().file; }
    Connection open_or_fail() {
        auto conn = GetParam().open(path());
        if (!conn) {
            ADD_FAILURE() << conn.error().to_string();
            std::abort();
        }
        return std::move(*conn);
    }
    kestrune::testing::TempFolder folder_;
};

TEST_P(OpenerTest, FirstOpenCreatesAndMigratesWithoutBackup) {
    logging::Capture capture;
    auto conn = open_or_fail();
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), GetParam().version);
    EXPECT_TRUE(folder_.names_starting(GetParam().backup_prefix).empty());
    // Snapshot bodies in the version file hold every project's MCP token.
    EXPECT_EQ(kestrune::testing::file_mode(path()), 0600u);
    auto opened = capture.find("database connection opened");
    ASSERT_EQ(opened.size(), 1u);
    const auto* label = logging::find_field(opened[0], "database");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::get<std::string>(*label), GetParam().label);
}

TEST_P(OpenerTest, SecondOpenChangesNothing) {
    std::string schema;
    std::string rows;
    {
        auto conn = open_or_fail();
        schema = dump_schema(conn);
        rows = dump_rows(conn);
    }
    auto conn = open_or_fail();
    EXPECT_EQ(dump_schema(conn), schema);
    EXPECT_EQ(dump_rows(conn), rows);
    EXPECT_TRUE(folder_.names_starting(GetParam().backup_prefix).empty());
}

TEST_P(OpenerTest, OlderFileIsBackedUpThenMigrated) {
    const std::int64_t older = GetParam().version - 1;
    {
        auto conn = open_or_fail();
        exec(conn, "PRAGMA user_version = " + std::to_string(older) + ";");
    }
    auto conn = open_or_fail();
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), GetParam().version);
    auto backups = folder_.names_starting(std::string(GetParam().backup_prefix) + std::to_string(older) + "-");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(backups[0].ends_with(".db")) << backups[0];
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), GetParam().version);
}

TEST_P(OpenerTest, NewerFileGetsNoBackup) {
    {
        auto conn = open_or_fail();
        exec(conn, "PRAGMA user_version = " + std::to_string(GetParam().version + 1) + ";");
    }
    auto conn = open_or_fail();
    EXPECT_TRUE(folder_.names_starting(GetParam().backup_prefix).empty());
    // Every runner writes its own version at the end, whatever the file held.
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Databases, OpenerTest,
    ::testing::Values(OpenerCase{"main", open_main_db, "kestrune.db", "kestrune.db", schema::kMainDbSchemaVersion, "kestrune.backup-v"},
                      OpenerCase{"version", open_version_db, "kestrune.version.db", "version.db", schema::kVersionDbSchemaVersion,
                                 "kestrune.version.backup-v"},
                      OpenerCase{"registry", open_registry_db, "registry.db", "registry.db", schema::kRegistryDbSchemaVersion, "registry.backup-v"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Openers, MainAndVersionBackupsAreCountedApart) {
    kestrune::testing::TempFolder folder;
    for (const char* file : {"kestrune.db", "kestrune.version.db"}) {
        auto conn = open_plain(folder / file);
        exec(conn, "PRAGMA user_version = 1;");
    }
    ASSERT_TRUE(open_main_db(folder / "kestrune.db"));
    ASSERT_TRUE(open_version_db(folder / "kestrune.version.db"));
    EXPECT_EQ(folder.names_starting("kestrune.backup-v1-").size(), 1u);
    EXPECT_EQ(folder.names_starting("kestrune.version.backup-v1-").size(), 1u);
}

// Every page a commit changes is written whole to the log: a new main file is made of small
// pages; a file that holds pages already keeps its own size, and its rows.
TEST(Openers, ANewMainFileIsMadeOfSmallPagesAndAnOldOneKeepsItsOwn) {
    kestrune::testing::TempFolder folder;
    {
        auto made = open_main_db(folder / "kestrune.db");
        ASSERT_TRUE(made) << made.error().to_string();
        EXPECT_EQ(query_int(*made, "PRAGMA page_size"), 1024);
    }
    {
        auto old = open_plain(folder / "old.db");
        exec(old, "PRAGMA page_size = 4096; CREATE TABLE kept (v INTEGER); INSERT INTO kept VALUES (7);");
    }
    auto reopened = open_main_db(folder / "old.db");
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    EXPECT_EQ(query_int(*reopened, "PRAGMA page_size"), 4096);
    EXPECT_EQ(query_int(*reopened, "SELECT v FROM kept"), 7);
}

}  // namespace
}  // namespace kestrune::db

// The three openers: each brings its file to its schema version, backs up older files first and
// leaves a current file untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/open.hpp"
#include "db/page_resize.hpp"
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

// Every page a commit changes is written whole to the log: a new main file is made of small pages.
TEST(Openers, ANewMainFileIsMadeOfSmallPages) {
    kestrune::testing::TempFolder folder;
    auto made = open_main_db(folder / "kestrune.db");
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(query_int(*made, "PRAGMA page_size"), 1024);
}

std::string rows_with_rowids(Connection& connection) {
    std::string rows;
    auto stmt = connection.prepare("SELECT rowid, v FROM kept ORDER BY rowid");
    EXPECT_TRUE(stmt);
    while (stmt && *stmt->step()) rows += std::to_string(stmt->column_int64(0)) + "=" + stmt->column_text(1) + "\n";
    return rows;
}

// A main file of 4 KiB pages as an earlier version left it: its schema current, a table without
// an INTEGER PRIMARY KEY with gaps that a renumbering would close, and a row still in its log (the
// files copied while open, as a killed program leaves them). Returns the rows with their rowids.
std::string make_old_main_file(const kestrune::testing::TempFolder& folder, const std::filesystem::path& path) {
    OpenOptions options;
    options.wal = false;
    auto old = Connection::open(folder / "old.db", options);
    EXPECT_TRUE(old) << old.error().to_string();
    if (!old) return {};
    exec(*old, "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL;");
    EXPECT_TRUE(schema::migrate_main_db(*old));
    exec(*old,
         "CREATE TABLE kept (v TEXT);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
         "  INSERT INTO kept SELECT 'row ' || i FROM n;"
         "DELETE FROM kept WHERE rowid % 3 = 0;"
         "PRAGMA wal_checkpoint(TRUNCATE);"
         "INSERT INTO kept VALUES ('only in the log');");
    std::string rows = rows_with_rowids(*old);
    std::filesystem::copy_file(folder / "old.db", path);
    std::filesystem::copy_file(folder / "old.db-wal", path.string() + "-wal");
    return rows;
}

// With the copy and the backup link of an earlier try killed before its rename beside it, one open
// brings the old file to 1 KiB pages with every row and every rowid; once the new file has opened
// and passed its check, no backup of the old file's size is left beside it (its schema needed no
// migration, so none is a pre-migration backup either).
TEST(Openers, AnOldMainFileIsCopiedIntoSmallPagesKeepingEveryRowAndRowid) {
    kestrune::testing::TempFolder folder;
    const auto path = folder / "kestrune.db";
    const std::string before = make_old_main_file(folder, path);
    std::ofstream(page_resize_copy_path(path)) << "left by an interrupted try";
    const auto killed_try_backup =
        folder / ("kestrune.backup-v" + std::to_string(schema::kMainDbSchemaVersion) + "-1.db");
    ASSERT_EQ(::link(path.c_str(), killed_try_backup.c_str()), 0);

    logging::Capture capture;
    auto opened = open_main_db_at_start(path, {});
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ(query_int(*opened, "PRAGMA page_size"), 1024);
    EXPECT_EQ(query_int(*opened, "PRAGMA user_version"), schema::kMainDbSchemaVersion);
    EXPECT_EQ(query_int(*opened, "SELECT count(*) FROM kept"), 2001);
    EXPECT_EQ(rows_with_rowids(*opened), before);
    EXPECT_FALSE(std::filesystem::exists(page_resize_copy_path(path)));
    EXPECT_EQ(capture.find("database pages resized").size(), 1u);
    EXPECT_EQ(latest_db_backup(path), std::nullopt);
    EXPECT_EQ(folder.names_starting("kestrune.backup-v").size(), 0u);
}

// The conversion's backup is the original file under a second name, not a copy of it: the disk
// holds the old file and its copy at most, never a third file of their size.
TEST(Openers, TheResizedFilesBackupIsTheOriginalItselfNotACopy) {
    kestrune::testing::TempFolder folder;
    const auto path = folder / "kestrune.db";
    const std::string before = make_old_main_file(folder, path);
    struct stat original {};
    ASSERT_EQ(::stat(path.c_str(), &original), 0);

    ASSERT_EQ(resize_pages(path, 1024, "main", HealthCheckDepth::Full), PageResize::Resized);
    const auto made = latest_db_backup(path);
    ASSERT_TRUE(made);
    struct stat backup {};
    ASSERT_EQ(::stat(made->c_str(), &backup), 0);
    EXPECT_EQ(backup.st_ino, original.st_ino);
    EXPECT_EQ(backup.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.names_starting("kestrune.backup-v").size(), 1u);
    auto kept = open_plain(*made);
    EXPECT_EQ(query_int(kept, "PRAGMA page_size"), 4096);
    EXPECT_EQ(rows_with_rowids(kept), before);
}

// A start cut off after the converted file took the original's place, before the open checked
// it: the next start's open is that check, and once it passes the original goes as it would have;
// an older version's backup beside it stays.
TEST(Openers, TheBackupOfAConversionCutOffBeforeItsCheckGoesOnceTheNextStartHasChecked) {
    kestrune::testing::TempFolder folder;
    const auto path = folder / "kestrune.db";
    const std::string before = make_old_main_file(folder, path);
    const auto older = folder / "kestrune.backup-v41-1.db";
    {
        auto made = open_plain(older);
        exec(made, "PRAGMA page_size = 4096; CREATE TABLE t (x); PRAGMA user_version = 41;");
    }
    ASSERT_EQ(resize_pages(path, 1024, "main", HealthCheckDepth::Full), PageResize::Resized);
    ASSERT_EQ(folder.names_starting("kestrune.backup-v").size(), 2u);

    logging::Capture capture;
    auto opened = open_main_db_at_start(path, {});
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ(query_int(*opened, "PRAGMA page_size"), 1024);
    EXPECT_EQ(rows_with_rowids(*opened), before);
    EXPECT_EQ(folder.names_starting("kestrune.backup-v"), std::vector<std::string>{older.filename().string()});
    EXPECT_EQ(capture.find("the resized file opened and passed its check; its backup is removed").size(), 1u);
}

// A file system without room for the copy: nothing is tried (no copy begun, no backup made), the
// open goes on with the old pages and every row, and the log says why, at every start.
TEST(Openers, AnOldMainFileOnADiskWithoutRoomForItsCopyIsOpenedAsItIs) {
    kestrune::testing::TempFolder folder;
    const auto path = folder / "kestrune.db";
    const std::string before = make_old_main_file(folder, path);
    for (int start = 0; start < 2; ++start) {
        // The file reads as larger than the free space: a hole past the pages its header counts,
        // which SQLite never reads (and cuts off at its next checkpoint).
        const auto free_bytes = std::filesystem::space(folder.path()).available;
        std::filesystem::resize_file(path, free_bytes + free_bytes / 2 + (1ull << 30));
        logging::Capture capture;
        auto opened = open_main_db_at_start(path, {});
        ASSERT_TRUE(opened) << opened.error().to_string();
        EXPECT_EQ(query_int(*opened, "PRAGMA page_size"), 4096);
        EXPECT_EQ(rows_with_rowids(*opened), before);
        EXPECT_EQ(capture.find("database keeps its pages: too little free space for the copy").size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(page_resize_copy_path(path)));
        EXPECT_EQ(folder.names_starting("kestrune.backup-v").size(), 0u);
    }
}

}  // namespace
}  // namespace kestrune::db

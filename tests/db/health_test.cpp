/*
 * Exercises check_db_health against real SQLite files: intact ones, ones damaged on disk, one that
 * is no database and one opened read-only. A test builds its file, opens a Connection, runs the
 * check, then compares the returned result, the captured log records and the list from
 * take_startup_health_report. That list is shared state outside the connections, so the fixture
 * empties it around each test. The damage helpers must close their own connection before they edit
 * the file, and the test opens a new one afterwards. One test goes through open_database to see
 * what a failed check does to the file's user version.
 */
#include "db/health.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/open.hpp"
#include "logging/log.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db {
namespace {

using namespace std::chrono_literals;
using kestrune::testing::TempFolder;

// The three escapes are the UTF-8 bytes of an em dash. The text has to match the logged message,
// because the damage tests look the record up by it.
constexpr std::string_view kFailedMessage =
    "integrity check FAILED \xE2\x80\x94 corruption detected; pre-migration backup may be available";

// A database at `version` whose table "t" has a b-tree page overwritten with garbage: SQLite opens
// it, but the integrity check reports the damage.
void make_damaged_db(const std::filesystem::path& path, std::int64_t version) {
    // The root page is read while the connection is open but used after it has closed, so it lives
    // outside the inner block.
    std::int64_t root_page = 0;
    {
        auto conn = Connection::open(path);
        ASSERT_TRUE(conn);
        // 200 rows of 100 characters come to about 20 KB, so the table needs several 4096-byte
        // pages and its root page leads to the others.
        ASSERT_TRUE(conn->execute_batch(
            "CREATE TABLE t(a TEXT);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
            " INSERT INTO t SELECT printf('%0100d', i) FROM n;"));
        ASSERT_TRUE(conn->set_user_version(version));
        auto root = conn->query_value("SELECT rootpage FROM sqlite_master WHERE name = 't'");
        ASSERT_TRUE(root && *root);
        root_page = std::get<std::int64_t>(**root);
        // The log is folded into the main file and WAL mode is left, so a later open has no intact
        // copy of the page in a log to read in place of the damaged one.
        ASSERT_TRUE(conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;"));
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1, hence the minus one: root page 2 starts at byte 4096. The
    // arithmetic relies on a page size of 4096 bytes. Page 1 holds the file header and the schema,
    // and leaving it intact is what lets the file still open.
    file.seekp((root_page - 1) * 4096);
    file.write(std::string(4096, '\x5a').data(), 4096);
}

void touch(const std::filesystem::path& path, std::filesystem::file_time_type when) {
    // The temporary stream closes at the end of this statement, so no later flush can change the
    // write time set on the next line.
    std::ofstream(path) << "x";
    std::filesystem::last_write_time(path, when);
}

// Gives each test an empty report, its own folder and a log capture that is already in place when
// the test body starts. Draining the report on both sides keeps findings from leaking in from, or
// out to, other tests in the same process.
class HealthCheck : public ::testing::Test {
protected:
    void SetUp() override { (void)take_startup_health_report(); }
    void TearDown() override { (void)take_startup_health_report(); }
    TempFolder dir;
    logging::Capture capture;
};

TEST_F(HealthCheck, HealthyDatabasePassesWithoutFinding) {
    auto path = dir / "kestrune.db";
    auto conn = Connection::open(path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t(a); INSERT INTO t VALUES (1);"));
    EXPECT_TRUE(check_db_health(*conn, "kestrune.db", path));

    EXPECT_EQ(capture.find("running startup health check").size(), 1u);
    EXPECT_EQ(capture.find("WAL checkpoint complete").size(), 1u);
    auto passed = capture.find("integrity check passed");
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].target, "kestrune_lib::db::health");
    EXPECT_TRUE(take_startup_health_report().empty());
    // The checkpoint folded the log back into the file.
    EXPECT_EQ(std::filesystem::file_size(path.string() + "-wal"), 0u);
}

TEST_F(HealthCheck, DamagedDatabasePointsAtTheNewestBackup) {
    auto path = dir / "kestrune.db";
    make_damaged_db(path, 42);
    // The v41-1 file is written ten minutes after v40-9 and also has the higher version, while
    // v40-9 has the larger last number. Choosing by that last number alone would give the wrong
    // file.
    auto base = std::filesystem::file_time_type::clock::now() - 1h;
    touch(dir / "kestrune.backup-v40-9.db", base);
    touch(dir / "kestrune.backup-v41-1.db", base + 10min);

    auto conn = Connection::open(path);
    ASSERT_TRUE(conn);
    // This compares with a held value of false: the check ran and found damage. A check that could
    // not run gives an error instead, as CheckThatCannotRunNamesTheDatabaseError shows.
    EXPECT_EQ(integrity_check_ok(*conn), false);
    auto health = check_db_health(*conn, "kestrune.db", path);
    ASSERT_FALSE(health);
    EXPECT_EQ(health.error().kind(), AppError::Kind::Other);
    EXPECT_EQ(health.error().to_string(),
              "kestrune.db: database corruption detected. Recovery should be attempted manually.");

    auto logged = capture.find(kFailedMessage);
    // One record, although the check ran twice: the direct integrity_check_ok call above neither
    // logs this message nor adds a finding. Both come from check_db_health.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, logging::Level::Error);

    auto findings = take_startup_health_report();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0], (HealthFinding{"kestrune.db", "integrity_check failed",
                                          (dir / "kestrune.backup-v41-1.db").string()}));
}

TEST_F(HealthCheck, DamagedDatabaseWithoutBackupHasNoBackupPath) {
    auto path = dir / "registry.db";
    make_damaged_db(path, 4);
    auto conn = Connection::open(path);
    ASSERT_TRUE(conn);
    ASSERT_FALSE(check_db_health(*conn, "registry.db", path));
    EXPECT_EQ(capture.find(kFailedMessage).size(), 1u);
    auto findings = take_startup_health_report();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].database, "registry.db");
    // With no backup beside the database the finding is still recorded, and its path is left
    // unset.
    EXPECT_FALSE(findings[0].backup_path);
}

TEST_F(HealthCheck, CheckThatCannotRunNamesTheDatabaseError) {
    auto path = dir / "kestrune.db";
    std::ofstream(path) << std::string(4096, 'x');  // not a database: every read fails
    // The open has to succeed so that the check itself is what fails. Switching a file to WAL
    // makes SQLite read it, which would already fail on this content.
    OpenOptions plain;
    plain.wal = false;
    plain.foreign_keys = false;
    auto conn = Connection::open(path, plain);
    ASSERT_TRUE(conn) << conn.error().to_string();

    auto ran = integrity_check_ok(*conn);
    ASSERT_FALSE(ran);
    ASSERT_NE(ran.error().database(), nullptr);
    // The cause is wrapped in layers. The log field carries this text alone, the finding puts
    // "integrity check failed: " before it, and the returned error puts the database name before
    // that.
    const std::string why = "integrity_check query failed: " + ran.error().payload_text();

    auto health = check_db_health(*conn, "kestrune.db", path);
    ASSERT_FALSE(health);
    EXPECT_EQ(health.error().to_string(), "kestrune.db: integrity check failed: " + why);
    auto logged = capture.find("integrity check error");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(logged[0], "error")), why);
    auto findings = take_startup_health_report();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].error, "integrity check failed: " + why);
}

TEST_F(HealthCheck, FailedCheckpointIsOnlyAWarning) {
    auto path = dir / "kestrune.db";
    // The writer stays open for the whole test. Closing the last connection would checkpoint and
    // remove the log, leaving the reader nothing to fold back.
    auto writer = Connection::open(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->execute_batch("CREATE TABLE t(a); INSERT INTO t VALUES (1);"));
    // A read-only connection can run the integrity check but cannot write log pages into the
    // database file, so only the checkpoint fails. Creation is turned off as well, since SQLite
    // allows it only together with write access.
    OpenOptions read_only;
    read_only.read_only = true;
    read_only.create = false;
    auto reader = Connection::open(path, read_only);
    ASSERT_TRUE(reader);

    EXPECT_TRUE(check_db_health(*reader, "kestrune.db", path));
    auto warned = capture.find("WAL checkpoint warning");
    ASSERT_EQ(warned.size(), 1u);
    const auto* error = logging::find_field(warned[0], "error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(std::get<std::string>(*error).starts_with("WAL checkpoint failed: "));
    EXPECT_EQ(capture.find("integrity check passed").size(), 1u);
}

TEST_F(HealthCheck, FailedOpenRestoresThePreviousUserVersion) {
    auto path = dir / "kestrune.db";
    make_damaged_db(path, 41);
    // The file starts at version 41 and the spec asks for 42; the migration step does nothing but
    // set that number. Finding 41 in the file afterwards shows that a failed open does not leave
    // the raised version behind.
    DatabaseSpec spec{"kestrune.db", 42, [](Connection& c) { return c.set_user_version(42); }, {}};
    auto conn = open_database(path, spec);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().to_string(),
              "kestrune.db: database corruption detected. Recovery should be attempted manually.");
    EXPECT_EQ(db_file_user_version(path), 41u);
    EXPECT_TRUE(capture.find("database connection opened").empty());

    // The pre-migration backup made by this open is the one the finding points at.
    auto findings = take_startup_health_report();
    ASSERT_EQ(findings.size(), 1u);
    ASSERT_TRUE(findings[0].backup_path);
    // The backup's name carries the version from before the migration, 41. Only the prefix is
    // compared because the rest of the name is not fixed.
    EXPECT_TRUE(std::filesystem::path(*findings[0].backup_path).filename().string().starts_with("kestrune.backup-v41-"));
}

// A row and its index entry that disagree (a byte of the row's text changed from outside): every
// page is well formed, so only the check that reads each index against its table finds it.
void make_index_disagree(const std::filesystem::path& path) {
    const std::string marker = "HEALTH_INDEX_MARKER_AAAA";
    {
        auto conn = Connection::open(path);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute_batch("CREATE TABLE p(v TEXT); CREATE INDEX p_v ON p(v);"));
        // The value is bound as a parameter, so the marker gets into the file only as the row's
        // text and its index entry, not as part of the stored schema.
        ASSERT_TRUE(conn->execute("INSERT INTO p(v) VALUES (?1)", marker));
        ASSERT_TRUE(conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Stream buffer iterators do not set the stream's end-of-file flag, so the seek and write
    // below work without clearing it first.
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    const auto at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    // The marker is 24 characters long, so the write starts 20 bytes into it and turns AAAA into
    // BBBB. The length stays the same, which keeps the page layout valid, and only the first copy
    // found changes, so table and index no longer match.
    file.seekp(static_cast<std::streamoff>(at + marker.size() - 4));
    file.write("BBBB", 4);
}

// Garbage in a page fails at both depths. The index that disagrees with its table passes at
// Structure and fails at Full, which pins down what the deeper check adds.
TEST_F(HealthCheck, EachDepthFindsTheDamageItReadsFor) {
    struct Case {
        const char* what;
        void (*damage)(const std::filesystem::path&);
        HealthCheckDepth depth;
        bool passes;
    };
    // Wraps the helper to fix its version argument. The lambda captures nothing, so it converts to
    // the plain function pointer that Case holds.
    const auto garbage_page = [](const std::filesystem::path& path) { make_damaged_db(path, 42); };
    const Case cases[] = {
        {"a page of garbage, structure", garbage_page, HealthCheckDepth::Structure, false},
        {"a page of garbage, full", garbage_page, HealthCheckDepth::Full, false},
        {"an index that disagrees, structure", make_index_disagree, HealthCheckDepth::Structure, true},
        {"an index that disagrees, full", make_index_disagree, HealthCheckDepth::Full, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const auto path = folder / "kestrune.db";
        c.damage(path);
        // A failed ASSERT inside a damage helper returns from that helper only, so the loop has to
        // stop the test itself.
        if (HasFatalFailure()) return;
        auto conn = Connection::open(path);
        ASSERT_TRUE(conn);
        EXPECT_EQ(check_db_health(*conn, "kestrune.db", path, c.depth).has_value(), c.passes);
        // Taking the report also empties it, so the next case starts its count from zero.
        EXPECT_EQ(take_startup_health_report().size(), c.passes ? 0u : 1u);
        // The memory map is the check's own: the connection reads through its cache again after it.
        auto mapped = conn->query_value("PRAGMA mmap_size");
        ASSERT_TRUE(mapped && *mapped);
        EXPECT_EQ(std::get<std::int64_t>(**mapped), 0);
    }
}

// Findings come back in the order they were recorded, and the second take finds nothing left.
TEST_F(HealthCheck, ReportIsTakenOnce) {
    record_health_finding({"version.db", "integrity_check failed", std::nullopt});
    record_health_finding({"registry.db", "integrity check failed: x", "/tmp/b.db"});
    auto first = take_startup_health_report();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].database, "version.db");
    EXPECT_EQ(first[1].database, "registry.db");
    EXPECT_TRUE(take_startup_health_report().empty());
}

}  // namespace
}  // namespace kestrune::db

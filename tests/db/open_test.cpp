/*
 * Checks how a database file is opened, migrated, backed up and pruned, using real files in
 * temporary folders. The open tests pass open_database a description with a small runner of their
 * own, so they can see whether and how often it ran. The backup and pruning tests call those
 * functions directly, often on one-byte files that carry only a backup's name and a chosen
 * modification time. Results are read back from file names, modes, stored versions and captured
 * log records.
 */
#include "db/open.hpp"

#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "db/health.hpp"
#include "logging/log.hpp"
#include "support/temp_folder.hpp"
#include "support/permissions_bind.hpp"

namespace kestrune::db {
namespace {

using namespace std::chrono_literals;
using kestrune::testing::TempFolder;
using kestrune::testing::file_mode;

// The version CountingSpec's runner writes. The tests place files around it: 41 is older and calls
// for a backup, 50 is newer and does not.
constexpr std::int64_t kTarget = 42;

// Writes a database file at the given user_version holding one marker row.
void make_db(const std::filesystem::path& path, std::int64_t version, bool wal = true) {
    // WAL is the default here; the locked-source test turns it off because it needs a
    // rollback-journal file, where an exclusive writer shuts readers out.
    OpenOptions options;
    options.wal = wal;
    auto conn = Connection::open(path, options);
    // ASSERT macros return from the enclosing function, which must therefore be void. A failure
    // here ends only this helper, and the calling test runs on, marked as failed.
    ASSERT_TRUE(conn) << conn.error().to_string();
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE IF NOT EXISTS marker(v); INSERT INTO marker VALUES ('kept');"));
    ASSERT_TRUE(conn->set_user_version(version));
}

// The temporary stream is closed at the end of its statement, before the time is set. Were it
// still open, its later flush would replace the chosen time with the present one.
void set_modified(const std::filesystem::path& path, std::filesystem::file_time_type when) {
    std::ofstream(path) << "x";
    std::filesystem::last_write_time(path, when);
}

// Gives empty text when the field is absent or is not a string, so comparing with a non-empty
// value fails cleanly. Numeric fields such as old_version have to be read from the record
// directly.
std::string logged_field(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    if (!value || !std::holds_alternative<std::string>(*value)) return {};
    return std::get<std::string>(*value);
}

// A database description whose runner counts its calls and writes the target version, like the real runners.
struct CountingSpec {
    int runs = 0;
    // The runner captures this, so the object must outlive each use of spec and should not be
    // copied: the copy's runner would go on counting in the original.
    DatabaseSpec spec{"kestrune.db", kTarget, [this](Connection& c) -> Result<void> {
                          ++runs;
                          if (auto r = c.execute_batch("CREATE TABLE IF NOT EXISTS project(id TEXT)"); !r) return r;
                          return c.set_user_version(kTarget);
                      }, {}};
};

// GoogleTest builds a new fixture for each test, so the folder starts out fresh and the exact
// record counts below cover one test's log output.
class OpenDatabase : public ::testing::Test {
protected:
    // Takes and drops any startup health report, so that one left by an earlier test does not
    // carry over into this one.
    void SetUp() override { (void)take_startup_health_report(); }
    TempFolder dir;
    logging::Capture capture;
};

// There is no file beforehand, hence nothing to save: the runner takes the new database straight
// to 42, and the file ends up readable and writable by its owner alone.
TEST_F(OpenDatabase, FirstStartCreatesAndMigratesWithoutBackup) {
    CountingSpec counting;
    auto path = dir / "kestrune.db";
    auto conn = open_database(path, counting.spec);
    ASSERT_TRUE(conn) << conn.error().to_string();
    EXPECT_EQ(counting.runs, 1);
    EXPECT_EQ(*conn->user_version(), kTarget);
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_TRUE(dir.names_starting("kestrune.backup-v").empty());

    auto opened = capture.find("database connection opened");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].target, "kestrune_lib::db");
    EXPECT_EQ(logged_field(opened[0], "database"), "kestrune.db");
    EXPECT_EQ(logged_field(opened[0], "path"), path.string());
    EXPECT_TRUE(capture.find("pre-migration backup created").empty());
}

// Version 41 is below the target of 42, so the copy has to be made before the runner changes
// anything.
TEST_F(OpenDatabase, OlderVersionIsBackedUpOnceThenMigrated) {
    auto path = dir / "kestrune.db";
    make_db(path, 41);
    CountingSpec counting;
    {
        // The inner scope closes the connection before the folder and the copy are examined.
        auto conn = open_database(path, counting.spec);
        ASSERT_TRUE(conn) << conn.error().to_string();
        EXPECT_EQ(*conn->user_version(), kTarget);
    }
    auto backups = dir.names_starting("kestrune.backup-v41-");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(backups[0].ends_with(".db"));
    EXPECT_EQ(file_mode(dir / backups[0]), 0600u);
    // The copy holds the data and the version from before the migration.
    EXPECT_EQ(db_file_user_version(dir / backups[0]), 41u);
    {
        auto copy = Connection::open(dir / backups[0]);
        ASSERT_TRUE(copy);
        auto marker = copy->query_value("SELECT v FROM marker");
        // Two checks, since the query can fail and can also succeed without a value; the double
        // dereference below relies on both.
        ASSERT_TRUE(marker && *marker);
        EXPECT_EQ(std::get<std::string>(**marker), "kept");
        // The runner creates project, so its absence shows that the copy was taken before the
        // runner ran.
        EXPECT_FALSE(*copy->table_exists("project"));
    }

    auto created = capture.find("pre-migration backup created");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(logged_field(created[0], "backup"), (dir / backups[0]).string());
    EXPECT_EQ(std::get<std::uint64_t>(*logging::find_field(created[0], "old_version")), 41u);

    // The file is now at 42, so this second open must not add another backup.
    ASSERT_TRUE(open_database(path, counting.spec));
    EXPECT_EQ(dir.names_starting("kestrune.backup-v").size(), 1u);
}

// A version above the target is not rejected by open_database itself. The runner is still called
// and decides what to do; this one does nothing, so 50 stays.
TEST_F(OpenDatabase, NewerVersionGetsNoBackupAndGoesToItsRunner) {
    auto path = dir / "kestrune.db";
    make_db(path, 50);
    int runs = 0;
    DatabaseSpec spec{"kestrune.db", kTarget, [&](Connection&) -> Result<void> { ++runs; return {}; }, {}};
    auto conn = open_database(path, spec);
    ASSERT_TRUE(conn);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(*conn->user_version(), 50);
    EXPECT_TRUE(dir.names_starting("kestrune.backup-v").empty());
}

// The runner's text must come back with nothing put around it, and the "opened" record must not
// appear after a failed run.
TEST_F(OpenDatabase, RunnerErrorIsReturnedUnchanged) {
    auto path = dir / "kestrune.db";
    DatabaseSpec spec{"kestrune.db", kTarget, [](Connection&) -> Result<void> { return fail(AppError::other("step v7 failed")); }, {}};
    auto conn = open_database(path, spec);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().to_string(), "step v7 failed");
    EXPECT_TRUE(capture.find("database connection opened").empty());
}

TEST_F(OpenDatabase, FileThatIsNotADatabaseFailsInItsRunnerNotAsAFailedOpen) {
    auto path = dir / "kestrune.db";
    std::ofstream(path) << std::string(8192, 'z');
    int runs = 0;
    DatabaseSpec spec{"kestrune.db", kTarget, [&](Connection& c) -> Result<void> {
                          ++runs;
                          return c.execute_batch("PRAGMA journal_mode=WAL;");
                      }, {}};
    auto conn = open_database(path, spec);
    ASSERT_FALSE(conn);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(conn.error().kind(), AppError::Kind::Database);
    EXPECT_TRUE(capture.find("database connection failed").empty());
    EXPECT_TRUE(capture.find("database connection opened").empty());
}

// The byte 0xff never occurs in UTF-8. The open has to fail before the runner is reached, and the
// log names the database by its description.
TEST_F(OpenDatabase, PathThatIsNotUtf8FailsWithDatabaseError) {
    auto path = dir / std::string("bad\xff.db");
    CountingSpec counting;
    auto conn = open_database(path, counting.spec);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(counting.runs, 0);
    auto failed = capture.find("database connection failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, logging::Level::Error);
    EXPECT_EQ(logged_field(failed[0], "database"), "kestrune.db");
}

TEST_F(OpenDatabase, AfterOpenStepRunsOnlyOnAHealthyDatabase) {
    CountingSpec counting;
    int after = 0;
    // CountingSpec leaves this hook empty, so it is set before the open; a new file that migrates
    // without error must call it once.
    counting.spec.after_open = [&](Connection&) { ++after; };
    ASSERT_TRUE(open_database(dir / "kestrune.db", counting.spec));
    EXPECT_EQ(after, 1);
}

TEST(DbFileUserVersion, ReadsWithoutChangingAndAnswersZeroWhenUnreadable) {
    TempFolder dir;
    EXPECT_EQ(db_file_user_version(dir / "missing.db"), 0u);
    std::ofstream(dir / "garbage.db") << std::string(5000, 'g');
    EXPECT_EQ(db_file_user_version(dir / "garbage.db"), 0u);
    make_db(dir / "v.db", 17);
    EXPECT_EQ(db_file_user_version(dir / "v.db"), 17u);
    // user_version is signed in SQLite but is returned unsigned here, so -3 has to become 0 and
    // not wrap round to a huge version.
    make_db(dir / "neg.db", -3);
    EXPECT_EQ(db_file_user_version(dir / "neg.db"), 0u);
    // An ordinary SQLite open creates a missing file; reading the version must not.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

TEST(BackupDbFile, NamesFollowStemAndExtension) {
    TempFolder dir;
    struct Case {
        std::string file;
        std::string prefix;
        std::string suffix;
    };
    // The stem ends at the last dot, so kestrune.version.db keeps "kestrune.version". A name
    // without an extension gets .db, and the leading dot of .hidden counts as part of the stem,
    // not as the start of an extension.
    const Case cases[] = {
        {"kestrune.db", "kestrune.backup-v3-", ".db"},
        {"kestrune.version.db", "kestrune.version.backup-v3-", ".db"},
        {"auth", "auth.backup-v3-", ".db"},
        {"store.sqlite", "store.backup-v3-", ".sqlite"},
        {".hidden", ".hidden.backup-v3-", ".db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        make_db(dir / c.file, 3);
        auto backup = backup_db_file(dir / c.file, 3);
        ASSERT_TRUE(backup) << backup.error().to_string();
        std::string name = backup->filename().string();
        EXPECT_TRUE(name.starts_with(c.prefix)) << name;
        EXPECT_TRUE(name.ends_with(c.suffix)) << name;
        // Cuts out what lies between prefix and suffix: in kestrune.backup-v3-1700.db that is 26
        // characters less 19 and 3, leaving "1700". This part must be digits only.
        std::string millis = name.substr(c.prefix.size(), name.size() - c.prefix.size() - c.suffix.size());
        EXPECT_FALSE(millis.empty());
        EXPECT_EQ(millis.find_first_not_of("0123456789"), std::string::npos) << millis;
        EXPECT_EQ(backup->parent_path(), dir.path());
        EXPECT_EQ(file_mode(*backup), 0600u);
    }
}

TEST(BackupDbFile, FailuresCarryTheirTexts) {
    TempFolder dir;
    auto missing = backup_db_file(dir / "missing.db", 4);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "cannot back up missing database: " + (dir / "missing.db").string());

    auto root = backup_db_file("/", 4);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().to_string(), "database path has no parent directory: /");

    // folder/.. exists, as it leads back to the temporary folder, so the error is about its last
    // part, "..", which offers no stem to name a backup after.
    std::filesystem::create_directory(dir / "folder");
    auto folder = backup_db_file(dir / "folder" / "..", 4);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().to_string().starts_with("database path has no filename stem: "));
}

// The source exists but is no database, so the failure arises in the copy itself. Nothing may
// remain under a backup name, where it would later count as a real backup.
TEST(BackupDbFile, NotADatabaseLeavesNoPartialFile) {
    TempFolder dir;
    std::ofstream(dir / "kestrune.db") << std::string(8192, 'z');
    auto backup = backup_db_file(dir / "kestrune.db", 41);
    ASSERT_FALSE(backup);
    EXPECT_TRUE(backup.error().to_string().starts_with("backup: sqlite backup API failed: ")) << backup.error().to_string();
    EXPECT_TRUE(dir.names_starting("kestrune.backup-v").empty());
}

TEST(BackupDbFile, LockedSourceFailsAtOnceWithoutRetryOrPartialFile) {
    TempFolder dir;
    auto path = dir / "kestrune.db";
    make_db(path, 41, /*wal=*/false);
    // The writer has to keep WAL off too. Opening with it on would switch the file's journal mode,
    // and in WAL a writer does not block readers.
    OpenOptions options;
    options.wal = false;
    auto writer = Connection::open(path, options);
    ASSERT_TRUE(writer);
    // In rollback-journal mode an exclusive transaction keeps other connections from reading, so
    // the copy cannot get its first page.
    ASSERT_TRUE(writer->execute_batch("BEGIN EXCLUSIVE; INSERT INTO marker VALUES ('pending');"));

    auto started = std::chrono::steady_clock::now();
    auto backup = backup_db_file(path, 41);
    auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(backup);
    EXPECT_EQ(backup.error().to_string(), "backup: sqlite backup API failed: database is locked");
    // The bound shows that the copy did not sit out a busy timeout or a series of retries, which
    // would hold up the start.
    EXPECT_LT(elapsed, 1s);
    EXPECT_TRUE(dir.names_starting("kestrune.backup-v").empty());
    ASSERT_TRUE(writer->execute_batch("ROLLBACK"));
}

TEST(BackupBeforeMigration, FailedBackupIsOnlyAWarning) {
    TempFolder dir;
    // A stem that is not UTF-8 text cannot name a backup; the file itself is readable.
    auto path = dir / std::string("\xff.db");
    make_db(path, 41);
    logging::Capture capture;
    // The outcome is read from the log: a single record at Warn level that carries the cause,
    // while the migration is left free to go on.
    backup_before_migration(path, kTarget, "kestrune.db");
    auto failed = capture.find("pre-migration backup failed; proceeding without backup");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, logging::Level::Warn);
    EXPECT_EQ(logged_field(failed[0], "database"), "kestrune.db");
    EXPECT_TRUE(logged_field(failed[0], "error").starts_with("database path has no filename stem: "));
}

class PruneBackups : public ::testing::Test {
protected:
    TempFolder dir;
    // An hour back, so that files dated up to 40 minutes after base are still older than a backup
    // made during the test.
    std::filesystem::file_time_type base = std::filesystem::file_time_type::clock::now() - 1h;
};

TEST_F(PruneBackups, FourthBackupRemovesTheOldestAndLeavesOtherDatabasesAlone) {
    auto path = dir / "kestrune.db";
    make_db(path, 41);
    // With the new backup there are four for this database and three are kept. The one at base +
    // 1min is the oldest by modification time, so it goes.
    set_modified(dir / "kestrune.backup-v38-100.db", base + 1min);
    set_modified(dir / "kestrune.backup-v39-300.db", base + 3min);  // names do not decide age
    set_modified(dir / "kestrune.backup-v40-200.db", base + 2min);
    // These are older than all the rest and also start with "kestrune.", but belong to the
    // database kestrune.version.db. Matching too loosely would delete them first.
    set_modified(dir / "kestrune.version.backup-v1-1.db", base);
    set_modified(dir / "kestrune.version.backup-v2-2.db", base);
    set_modified(dir / "kestrune.version.backup-v3-3.db", base);
    set_modified(dir / "kestrune.version.backup-v4-4.db", base);
    std::filesystem::create_directory(dir / "kestrune.backup-v1-0.db");  // a folder is no backup

    auto backup = backup_db_file(path, 41);
    ASSERT_TRUE(backup);

    auto kept = dir.names_starting("kestrune.backup-v");
    ASSERT_EQ(kept.size(), 4u);  // three files and the folder
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "kestrune.backup-v38-100.db"), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "kestrune.backup-v1-0.db"), 1);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), backup->filename().string()), 1);
    EXPECT_EQ(dir.names_starting("kestrune.version.backup-v").size(), 4u);
}

// A start killed while it copied leaves what the copy had made; the next start's backup removes
// it and keeps the real backups, which are the only ones it counts.
TEST_F(PruneBackups, AKilledCopyLeavesNoLitterAndCostsNoRealBackup) {
    auto path = dir / "kestrune.db";
    make_db(path, 41);
    // Two real backups, both within the limit of three once the new one is added. If the empty
    // file below were counted as well, there would be four, and this oldest real one would be
    // lost.
    set_modified(dir / "kestrune.backup-v41-1000.db", base - 72h);
    set_modified(dir / "kestrune.backup-v41-2000.db", base - 48h);
    // What a copy made straight under its final name left: an empty file and its journal.
    std::ofstream(dir / "kestrune.backup-v41-3000.db").close();
    std::filesystem::last_write_time(dir / "kestrune.backup-v41-3000.db", base + 30min);
    set_modified(dir / "kestrune.backup-v41-3000.db-journal", base + 30min);
    // What a copy under its working name left, in a run that has ended.
    const pid_t ended = ::fork();
    // The child leaves through _exit, so it runs none of the exit handlers or buffered output it
    // inherited from the test process.
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    // The working name carries the process id of its maker. The child has been waited for, so the
    // id stands for a run that is over, not for a copy still being written.
    const std::string working = fmt::format("kestrune.partial-backup-{}-v41-4000.db", ended);
    set_modified(dir / working, base + 40min);
    set_modified(dir / (working + "-journal"), base + 40min);

    backup_before_migration(path, kTarget, "kestrune.db");

    auto backups = dir.names_starting("kestrune.backup-v");
    // The new backup is dated now, later than any of the planted files, so it is the latest one.
    const auto made = latest_db_backup(path);
    ASSERT_TRUE(made);
    std::vector<std::string> expected{"kestrune.backup-v41-1000.db", "kestrune.backup-v41-2000.db", made->filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(backups, expected) << fmt::format("{}", fmt::join(backups, ", "));
    EXPECT_TRUE(dir.names_starting("kestrune.partial-backup-").empty());
    const auto everything = dir.names_starting("kestrune.");
    // Searches for "backup" anywhere in the name, so a leftover journal or working file would
    // raise the count above three.
    EXPECT_EQ(std::count_if(everything.begin(), everything.end(), [](const std::string& name) { return name.find("backup") != std::string::npos; }), 3)
        << fmt::format("{}", fmt::join(everything, ", "));
    EXPECT_EQ(db_file_user_version(*made), 41u) << "the newest backup counted is the one just made";
}

TEST_F(PruneBackups, KeepsTheNewestByModificationTime) {
    auto path = dir / "registry.db";
    // Index i gives the version and minutes[i] the age: v2 at 5 and v4 at 4 are the newest two,
    // although v5 has the highest version. The database file itself is never created, as pruning
    // needs only its path.
    const int minutes[] = {3, 0, 5, 1, 4, 2};
    for (int i = 0; i < 6; ++i) set_modified(dir / fmt::format("registry.backup-v{}-0.db", i), base + std::chrono::minutes(minutes[i]));
    prune_db_backups(path, 2);
    EXPECT_EQ(dir.names_starting("registry.backup-v"),
              (std::vector<std::string>{"registry.backup-v2-0.db", "registry.backup-v4-0.db"}));
}

TEST_F(PruneBackups, EqualTimesKeepListingOrder) {
    for (int i = 0; i < 5; ++i) set_modified(dir / fmt::format("auth.backup-v1-{}.db", i), base);
    std::vector<std::string> listed;
    // The order of directory_iterator is unspecified, so the test records it before pruning and
    // expects the first three listed to stay. That holds only if files with equal times are not
    // reordered by the pruning.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) listed.push_back(entry.path().filename().string());
    prune_db_backups(dir / "auth.db", 3);
    std::vector<std::string> expected(listed.begin(), listed.begin() + 3);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.names_starting("auth.backup-v"), expected);
}

TEST_F(PruneBackups, LatestBackupIsTheNewestOrNone) {
    auto path = dir / "kestrune.db";
    EXPECT_FALSE(latest_db_backup(path));
    set_modified(dir / "kestrune.backup-v40-1.db", base + 5min);
    set_modified(dir / "kestrune.backup-v41-2.db", base + 1min);
    // Newest of all but of another database, so it must not be picked. Among the rest, v40 at 5
    // minutes beats v41 at 1: time decides, not version.
    set_modified(dir / "kestrune.version.backup-v4-3.db", base + 9min);
    auto latest = latest_db_backup(path);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->filename(), "kestrune.backup-v40-1.db");
    // A folder that does not exist gives no backup instead of an exception.
    EXPECT_FALSE(latest_db_backup(dir / "absent" / "kestrune.db"));
}

TEST_F(PruneBackups, UnlistableFolderStillLetsTheBackupSucceed) {
    // The backup is written, but pruning cannot list: it succeeds and deletes nothing.
    auto path = dir / "kestrune.db";
    make_db(path, 41);
    // Write and execute without read: files can still be created and opened by name, but the
    // folder cannot be listed.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
    auto backup = [&] {
        kestrune::testing::PermissionsBind permissions_bind;
        // Permission bits do not hold back a privileged user such as root, so the test first makes
        // sure they take effect; otherwise the listing would succeed and prove nothing.
        EXPECT_TRUE(permissions_bind.binding());
        return backup_db_file(path, 41);
    }();
    // Restored before the assertion, which returns at once on failure and would otherwise leave
    // the folder unlistable for its cleanup.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    ASSERT_TRUE(backup) << backup.error().to_string();
}

}  // namespace
}  // namespace kestrune::db

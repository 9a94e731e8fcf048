// The real `kestrune --headless` as agents see it: manifest, tokens, the health route, clean
// exits, restarts and failed starts.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

// Forms one part of the path in data_dir(), so it must match the folder name the program itself
// uses under .local/share.
const std::string kAppId = "dev.kestrune.desktop";

// The length is compared first, so a truncated or padded secret fails even when its characters are
// all valid. Uppercase A to F is refused too. The callers pass 64, which is 32 bytes written as
// hex.
bool is_lower_hex(const std::string& text, std::size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Reads SQLite's user_version for comparison with the expected schema number. A failed open and a
// failed read both give -1, which matches none of the versions expected here, so the caller's
// EXPECT_EQ reports the failure.
std::int64_t user_version(const fs::path& path) {
    db::OpenOptions options;
    // Opened without create and read-only, so the probe cannot bring a missing database into being
    // or alter the one under test.
    options.create = false;
    options.read_only = true;
    auto conn = db::Connection::open(path, options);
    if (!conn) return -1;
    auto version = conn->user_version();
    return version ? *version : -1;
}

// googletest builds a new fixture for each test, so every test starts with its own home_. Programs
// started within one test share it, which is how a restart finds the files of the run before.
class HeadlessAppTest : public ::testing::Test {
protected:
    // Holds the main and version databases. The registry database, the manifest and the tokens are
    // reached through home_ instead.
    fs::path data_dir() const { return home_.home() / ".local" / "share" / kAppId / ".kestrune"; }

    ProgramHome home_;
};

TEST_F(HeadlessAppTest, StartsServesAndKeepsItsSecretsAcrossARestart) {
    std::string token;
    std::string first_secret;
    std::uint16_t first_port = 0;
    {
        // The inner scope ends the first program before the databases are read and before a second
        // one starts on the same home.
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted());

        auto health = app.get("/api/v1/health");
        ASSERT_TRUE(health.has_value());
        EXPECT_EQ(health->status, 200);
        EXPECT_EQ(nlohmann::json::parse(health->body), nlohmann::json({{"status", "ok"}}));

        EXPECT_EQ(file_mode(home_.user_dir()), 0700u);
        EXPECT_EQ(file_mode(home_.manifest()), 0600u);
        // Token, secret and port are copied out while the program runs, because they are compared
        // with those of the second run after this one is gone.
        token = app.api_token();
        EXPECT_TRUE(is_lower_hex(token, 64)) << token;
        EXPECT_EQ(file_mode(home_.user_dir() / "local-api.token"), 0600u);
        first_secret = app.ipc_secret();
        first_port = app.port();
        EXPECT_TRUE(is_lower_hex(first_secret, 64));
        EXPECT_EQ(file_mode(home_.user_dir() / "ipc.token"), 0600u);

        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
        EXPECT_FALSE(fs::exists(home_.manifest())) << "the manifest outlived the program";
    }

    EXPECT_EQ(user_version(data_dir() / "kestrune.db"), 42);
    EXPECT_EQ(user_version(data_dir() / "kestrune.version.db"), 5);
    EXPECT_EQ(user_version(home_.user_dir() / "registry.db"), 4);

    // Counted before the second start: the log belongs to the home, so another boot would add its
    // own records and the count of one would no longer hold.
    for (const char* message : {"kestrune started", "app state assembled", "boot complete"}) {
        EXPECT_EQ(home_.log_records_with_message(message).size(), 1u) << message;
    }
    const auto complete = home_.log_records_with_message("boot complete").at(0);
    EXPECT_EQ(complete["level"], "INFO");
    EXPECT_EQ(complete["target"], "kestrune_lib::startup::boot");
    EXPECT_TRUE(complete["fields"].contains("boot_ms"));
    EXPECT_TRUE(complete["fields"].contains("total_ms"));

    RunningProgram again(home_);
    ASSERT_TRUE(again.wait_booted());
    EXPECT_EQ(again.api_token(), token);
    // The page's address and its bridge secret outlive a restart, so an open page keeps working.
    EXPECT_EQ(again.ipc_secret(), first_secret);
    EXPECT_EQ(again.port(), first_port);
    // The first run was ended with SIGTERM, this one with SIGINT; both must lead to exit code 0.
    again.signal(SIGINT);
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

TEST_F(HeadlessAppTest, TrayQuitEndsTheProgramCleanly) {
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted());
    // The quit request travels over the program's own IPC route and no signal is sent, so the exit
    // awaited below has to come from the program acting on it.
    auto quit = app.ipc("__shell/tray_menu", R"({"id":"quit"})");
    ASSERT_TRUE(quit.has_value());
    EXPECT_EQ(quit->status, 200);
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    EXPECT_FALSE(fs::exists(home_.manifest()));
    const auto teardown = home_.log_records_with_message("app exit: teardown starting");
    // Fatal, because the next line indexes the first record.
    ASSERT_EQ(teardown.size(), 1u);
    EXPECT_EQ(teardown[0]["fields"]["origin"], "requested");
    EXPECT_EQ(home_.log_records_with_message("background tasks stopped at app exit").size(), 1u);
}

// The main database's start-up checks in start order: "quick_check" or "integrity_check".
std::vector<std::string> main_db_checks(const ProgramHome& home) {
    std::vector<std::string> checks;
    // The log covers every run in this home, so the result holds one entry per checked start,
    // oldest first. Records for other databases are skipped.
    for (const auto& record : home.log_records_with_message("running startup health check")) {
        if (record["fields"].value("database", "") == "kestrune.db") checks.push_back(record["fields"].value("check", ""));
    }
    return checks;
}

TEST_F(HeadlessAppTest, OnlyAStartAfterACleanExitChecksLessThanTheWholeFile) {
    // The mark lies beside the database and exists only between a clean exit and the next
    // completed boot. SIGTERM leaves it, so the second start runs quick_check; that start removes
    // it and is then killed, so the third start finds none and runs integrity_check.
    const fs::path mark = data_dir() / "kestrune.db-clean-exit";
    for (const int ending : {SIGTERM, SIGKILL}) {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted());
        EXPECT_FALSE(fs::exists(mark)) << "a running program's database carries no mark";
        app.signal(ending);
        // The exit code is not compared, since a killed program cannot return 0; the wait only
        // makes sure the process is gone before the mark is looked for.
        app.wait_exit();
        EXPECT_EQ(fs::exists(mark), ending == SIGTERM);
        if (ending == SIGTERM) {
            EXPECT_EQ(file_mode(mark), 0600u);
        }
    }
    RunningProgram last(home_);
    ASSERT_TRUE(last.wait_booted());
    // A first start, the start after the clean exit, the start after the kill.
    EXPECT_EQ(main_db_checks(home_), (std::vector<std::string>{"integrity_check", "quick_check", "integrity_check"}));
}

// Makes the main database fail its integrity check: a row and its index entry disagree.
void damage_main_db(const fs::path& path) {
    const std::string marker = "KESTRUNE_E2E_MARKER_AAAA";
    {
        auto conn = db::Connection::open(path);
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE(conn->execute_batch("CREATE TABLE zz_probe(v TEXT); CREATE INDEX zz_probe_v ON zz_probe(v);").has_value());
        ASSERT_TRUE(conn->execute("INSERT INTO zz_probe(v) VALUES (?1)", marker).has_value());
        // Moves the write-ahead log into the main file. Without it the marker could still sit in
        // the -wal file and the search of the main file's bytes would miss it. The scope then
        // closes the connection before the file is rewritten.
        ASSERT_TRUE(conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);").has_value());
    }
    std::string bytes = read_text(path);
    const auto at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(bytes.find(marker, at + 1), std::string::npos) << "expected the row and its index entry";
    // The marker has 24 characters, so bytes 20 to 23 after its start change from AAAA to BBBB.
    // Only the first copy changes, which makes row and index disagree. The length stays the same,
    // so SQLite's page layout and offsets remain valid and the file still opens.
    bytes.replace(at + marker.size() - 4, 4, "BBBB");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(HeadlessAppTest, DamagedMainDatabaseStopsBootNamingTheNewestBackup) {
    {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted());
        ASSERT_EQ(app.stop(), 0);
    }
    // Closed cleanly, then changed from outside: the mark of the clean exit does not hold for it.
    ASSERT_TRUE(fs::exists(data_dir() / "kestrune.db-clean-exit"));
    const fs::path db_path = data_dir() / "kestrune.db";
    damage_main_db(db_path);
    if (HasFatalFailure()) return;
    const fs::path older = data_dir() / "kestrune.backup-v41-1700000000000.db";
    const fs::path newer = data_dir() / "kestrune.backup-v41-1700000001000.db";
    std::ofstream(older) << "older backup";
    std::ofstream(newer) << "newer backup";
    // Set after the files are written, since writing would reset the times. The number in the name
    // and the modification time both point to the same file as the newest, so the expectation
    // holds whichever of them decides.
    fs::last_write_time(older, fs::file_time_type::clock::now() - 2h);
    fs::last_write_time(newer, fs::file_time_type::clock::now() - 1h);
    const std::string damaged = read_text(db_path);

    RunningProgram app(home_);
    // Boot is expected to fail, so the test waits for the exit and not for a completed boot.
    EXPECT_EQ(app.wait_exit(30s), 1) << app.stderr_text();

    const auto alerts = home_.log_records_with_message("db corruption detected during startup; aborting");
    ASSERT_EQ(alerts.size(), 1u) << app.stderr_text();
    EXPECT_EQ(alerts[0]["level"], "ERROR");
    EXPECT_EQ(alerts[0]["fields"]["database"], "kestrune.db");
    EXPECT_EQ(alerts[0]["fields"]["backup_path"], newer.string());
    // SQLite's quick_check does not compare index content with table content, so this damage is
    // found only by the full check.
    EXPECT_EQ(alerts[0]["fields"]["error"], "integrity_check failed");
    const auto stopped = home_.log_records_with_message("boot stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]["fields"]["reason"], "kestrune.db: database corruption detected. Recovery should be attempted manually.");

    // Nothing was repaired, replaced or pruned: recovery is the user's.
    EXPECT_EQ(read_text(older), "older backup");
    EXPECT_EQ(read_text(newer), "newer backup");
    // The header was left intact, so the version can still be read from the damaged file.
    EXPECT_EQ(user_version(db_path), 42);
    // An exact count catches both a pruned backup and an extra one made during the failed start.
    std::size_t backups = 0;
    for (const auto& entry : fs::directory_iterator(data_dir())) {
        if (entry.path().filename().string().starts_with("kestrune.backup-")) ++backups;
    }
    EXPECT_EQ(backups, 2u);
    EXPECT_EQ(read_text(db_path).size(), damaged.size());
    EXPECT_FALSE(fs::exists(home_.manifest()));
}

TEST_F(HeadlessAppTest, DamagedMainDatabaseWithoutABackupStillNamesTheBackupField) {
    {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted());
        ASSERT_EQ(app.stop(), 0);
    }
    damage_main_db(data_dir() / "kestrune.db");
    if (HasFatalFailure()) return;

    RunningProgram app(home_);
    EXPECT_EQ(app.wait_exit(30s), 1) << app.stderr_text();
    const auto alerts = home_.log_records_with_message("db corruption detected during startup; aborting");
    ASSERT_EQ(alerts.size(), 1u) << app.stderr_text();
    const auto& fields = alerts[0]["fields"];
    EXPECT_EQ(fields["database"], "kestrune.db");
    // Fatal, because the lookup after it needs the key to exist: on a const JSON object,
    // operator[] does not insert a missing one.
    ASSERT_TRUE(fields.contains("backup_path")) << fields.dump();
    EXPECT_EQ(fields["backup_path"], "");
    EXPECT_EQ(fields["error"], "integrity_check failed");
}

TEST_F(HeadlessAppTest, UnwritableHomeEndsWithAClearErrorAndCodeOne) {
    const fs::path not_a_folder = home_.root() / "home-is-a-file";
    std::ofstream(not_a_folder) << "x";
    // HOME names a regular file, so no folder can be created beneath it, whatever the user's
    // permissions; even root gets the error.
    RunningProgram app(home_, ProgramOptions::with_env({{"HOME", not_a_folder.string()}}));
    EXPECT_EQ(app.wait_exit(), 1);
    const std::string err = app.stderr_text();
    EXPECT_NE(err.find("Error: "), std::string::npos) << err;
    EXPECT_NE(err.find(".kestrune"), std::string::npos) << err;
}

TEST_F(HeadlessAppTest, ABootThreadThatCannotStartEndsTheProgramWithCodeOne) {
    // A stack no machine can map: the boot thread is refused, boot never runs.
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_MIN_STACK", "1000000000000000"}}));
    EXPECT_EQ(app.wait_exit(), 1) << app.stderr_text();
    const auto refused = home_.log_records_with_message("could not spawn the boot thread; aborting");
    ASSERT_EQ(refused.size(), 1u) << app.stderr_text();
    EXPECT_EQ(refused[0]["level"], "ERROR");
    EXPECT_EQ(refused[0]["target"], "kestrune_lib::startup::boot");
    // The default makes a missing error field fail in the same way as an empty one.
    EXPECT_FALSE(refused[0]["fields"].value("error", "").empty());
    // Tells this failure from a boot that began and then gave up, which logs "boot stopped" as the
    // damaged database does.
    EXPECT_TRUE(home_.log_records_with_message("boot stopped").empty());
    EXPECT_FALSE(fs::exists(home_.manifest()));
}

TEST_F(HeadlessAppTest, ASmallStackSettingStillBootsAndServes) {
    // 65536 is 64 KiB if taken as bytes, far below the usual thread stack on Linux. The health
    // request then shows that the program serves as well as boots.
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_MIN_STACK", "65536"}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    auto health = app.get("/api/v1/health");
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(app.stop(), 0) << app.stderr_text();
}

TEST_F(HeadlessAppTest, UnknownOptionIsRefusedWithUsage) {
    RunningProgram app(home_, ProgramOptions::with_args({"--no-such-option"}));
    // Code 2 sets a refused command line apart from the failed starts above, which end with 1.
    EXPECT_EQ(app.wait_exit(), 2);
    EXPECT_NE(app.stderr_text().find("Usage: kestrune"), std::string::npos);
    // The options are refused before the program creates its folder in the home.
    EXPECT_FALSE(fs::exists(home_.user_dir()));
}

}  // namespace
}  // namespace kestrune::e2e

// The real `kestrune --headless` driven as agents and the page would: manifest, tokens, the
// health route, the /ipc bridge, single instance, clean exits and failed starts.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "e2e/e2e_support.hpp"

namespace kestrune::e2e {
namespace {

const std::string kAppId = "dev.kestrune.desktop";

bool is_lower_hex(const std::string& text, std::size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::int64_t user_version(const fs::path& path) {
    db::OpenOptions options;
    options.create = false;
    options.read_only = true;
    auto conn = db::Connection::open(path, options);
    if (!conn) return -1;
    auto version = conn->user_version();
    return version ? *version : -1;
}

class HeadlessAppTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> ipc_headers() const {
        return {{"X-Kestrune-Ipc", read_file(sandbox_.user_dir() / "ipc.token")}};
    }
    fs::path data_dir() const { return sandbox_.home() / ".local" / "share" / kAppId / ".kestrune"; }
    // Starts the program and waits until boot has answered `wait_for_boot`.
    std::uint16_t start_and_wait_for_boot(Kestrune& app) {
        auto port = app.wait_port();
        EXPECT_TRUE(port.has_value()) << app.stderr_text();
        if (!port) return 0;
        auto booted = http(*port, "POST", "/ipc/wait_for_boot", ipc_headers());
        EXPECT_TRUE(booted.has_value());
        if (booted) {
            EXPECT_EQ(booted->status, 200) << booted->body;
        }
        return *port;
    }

    Sandbox sandbox_;
};

TEST_F(HeadlessAppTest, StartsServesAndKeepsItsSecretsAcrossARestart) {
    std::string token;
    {
        Kestrune app(sandbox_, "first");
        const auto port = start_and_wait_for_boot(app);
        ASSERT_NE(port, 0);

        auto health = http(port, "GET", "/api/v1/health");
        ASSERT_TRUE(health.has_value());
        EXPECT_EQ(health->status, 200);
        EXPECT_EQ(nlohmann::json::parse(health->body), nlohmann::json({{"status", "ok"}}));

        EXPECT_EQ(file_mode(sandbox_.user_dir()), 0700u);
        EXPECT_EQ(file_mode(sandbox_.manifest()), 0600u);
        token = read_file(sandbox_.user_dir() / "local-api.token");
        EXPECT_TRUE(is_lower_hex(token, 64)) << token;
        EXPECT_EQ(file_mode(sandbox_.user_dir() / "local-api.token"), 0600u);
        EXPECT_TRUE(is_lower_hex(read_file(sandbox_.user_dir() / "ipc.token"), 64));
        EXPECT_EQ(file_mode(sandbox_.user_dir() / "ipc.token"), 0600u);

        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
        EXPECT_FALSE(fs::exists(sandbox_.manifest())) << "the manifest outlived the program";
    }

    EXPECT_EQ(user_version(data_dir() / "kestrune.db"), 42);
    EXPECT_EQ(user_version(data_dir() / "kestrune.version.db"), 5);
    EXPECT_EQ(user_version(sandbox_.user_dir() / "registry.db"), 4);

    for (const char* message : {"kestrune started", "app state assembled", "boot complete"}) {
        EXPECT_EQ(sandbox_.log_records_with_message(message).size(), 1u) << message;
    }
    const auto complete = sandbox_.log_records_with_message("boot complete").at(0);
    EXPECT_EQ(complete["level"], "INFO");
    EXPECT_EQ(complete["target"], "kestrune_lib::startup::boot");
    EXPECT_TRUE(complete["fields"].contains("boot_ms"));
    EXPECT_TRUE(complete["fields"].contains("total_ms"));

    const std::string first_secret = read_file(sandbox_.user_dir() / "ipc.token");
    Kestrune again(sandbox_, "second");
    ASSERT_NE(start_and_wait_for_boot(again), 0);
    EXPECT_EQ(read_file(sandbox_.user_dir() / "local-api.token"), token);
    EXPECT_NE(read_file(sandbox_.user_dir() / "ipc.token"), first_secret) << "the bridge secret must be new per start";
    again.signal(SIGINT);
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

TEST_F(HeadlessAppTest, BridgeAnswersCommandsAndRefusesStrangers) {
    Kestrune app(sandbox_, "app");
    const auto port = start_and_wait_for_boot(app);
    ASSERT_NE(port, 0);

    auto report = http(port, "POST", "/ipc/wait_for_boot", ipc_headers(), "{}");
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->status, 200);
    EXPECT_EQ(report->body, R"({"alerts":[]})");

    // Names are matched exactly: case and a trailing blank make another name.
    for (const std::string name : {"no_such_command", "Wait_For_Boot"}) {
        auto unknown = http(port, "POST", "/ipc/" + name, ipc_headers());
        ASSERT_TRUE(unknown.has_value());
        EXPECT_EQ(unknown->status, 400);
        EXPECT_EQ(unknown->body, "Command " + name + " not found");
        EXPECT_TRUE(unknown->headers["content-type"].starts_with("text/plain")) << unknown->headers["content-type"];
    }

    auto no_secret = http(port, "POST", "/ipc/wait_for_boot");
    ASSERT_TRUE(no_secret.has_value());
    EXPECT_EQ(no_secret->status, 401);
    auto wrong_secret = http(port, "POST", "/ipc/wait_for_boot", {{"X-Kestrune-Ipc", std::string(64, '0')}});
    ASSERT_TRUE(wrong_secret.has_value());
    EXPECT_EQ(wrong_secret->status, 401);
    auto bad_args = http(port, "POST", "/ipc/wait_for_boot", ipc_headers(), "[1,");
    ASSERT_TRUE(bad_args.has_value());
    EXPECT_EQ(bad_args->status, 400);
}

TEST_F(HeadlessAppTest, ClosingHidesTheWindowAndTheTrayBringsItBack) {
    Kestrune app(sandbox_, "app");
    const auto port = start_and_wait_for_boot(app);
    ASSERT_NE(port, 0);
    auto shell = [&](const std::string& action, const std::string& body = "{}") {
        auto reply = http(port, "POST", "/ipc/__shell/" + action, ipc_headers(), body);
        EXPECT_TRUE(reply.has_value());
        EXPECT_EQ(reply ? reply->status : 0, 200) << (reply ? reply->body : "");
        return reply ? nlohmann::json::parse(reply->body, nullptr, false) : nlohmann::json();
    };

    EXPECT_EQ(shell("close_requested")["prevented"], true);
    EXPECT_EQ(shell("window_state")["visible"], false);
    shell("tray_click", R"({"button":"left","state":"down"})");
    EXPECT_EQ(shell("window_state")["visible"], false) << "a press alone must not reveal the window";
    shell("tray_click", R"({"button":"right","state":"up"})");
    EXPECT_EQ(shell("window_state")["visible"], false);
    shell("tray_click", R"({"button":"left","state":"up"})");
    const auto shown = shell("window_state");
    EXPECT_EQ(shown["visible"], true);
    EXPECT_EQ(shown["focused"], true);
    EXPECT_EQ(app.wait_exit(100ms), std::nullopt) << "a close request must not end the program";
}

TEST_F(HeadlessAppTest, TrayQuitEndsTheProgramCleanly) {
    Kestrune app(sandbox_, "app");
    const auto port = start_and_wait_for_boot(app);
    ASSERT_NE(port, 0);
    auto quit = http(port, "POST", "/ipc/__shell/tray_menu", ipc_headers(), R"({"id":"quit"})");
    ASSERT_TRUE(quit.has_value());
    EXPECT_EQ(quit->status, 200);
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    EXPECT_FALSE(fs::exists(sandbox_.manifest()));
    const auto teardown = sandbox_.log_records_with_message("app exit: teardown starting");
    ASSERT_EQ(teardown.size(), 1u);
    EXPECT_EQ(teardown[0]["fields"]["origin"], "requested");
    EXPECT_EQ(sandbox_.log_records_with_message("background tasks stopped at app exit").size(), 1u);
}

TEST_F(HeadlessAppTest, ASecondStartHandsOverToTheRunningOneAndExitsZero) {
    Kestrune first(sandbox_, "first");
    const auto port = start_and_wait_for_boot(first);
    ASSERT_NE(port, 0);
    http(port, "POST", "/ipc/__shell/close_requested", ipc_headers());

    Kestrune second(sandbox_, "second", {"--headless"});
    EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();

    const std::string message = "second app instance attempted to launch; revealing the existing window";
    ASSERT_TRUE(poll_until([&] { return !sandbox_.log_records_with_message(message).empty(); }, 10s));
    const auto records = sandbox_.log_records_with_message(message);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["target"], "kestrune::single_instance");
    EXPECT_EQ(records[0]["level"], "INFO");

    // The first instance still runs, owns the manifest, and revealed its window.
    auto health = http(port, "GET", "/api/v1/health");
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(first.wait_port(1s), port);
    auto state = http(port, "POST", "/ipc/__shell/window_state", ipc_headers());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(nlohmann::json::parse(state->body)["visible"], true);
}

// Makes the main database fail its integrity check: a row and its index entry disagree.
void damage_main_db(const fs::path& path) {
    const std::string marker = "KESTRUNE_E2E_MARKER_AAAA";
    {
        auto conn = db::Connection::open(path);
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE(conn->execute_batch("CREATE TABLE zz_probe(v TEXT); CREATE INDEX zz_probe_v ON zz_probe(v);").has_value());
        ASSERT_TRUE(conn->execute("INSERT INTO zz_probe(v) VALUES (?1)", marker).has_value());
        ASSERT_TRUE(conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);").has_value());
    }
    std::string bytes = read_file(path);
    const auto at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(bytes.find(marker, at + 1), std::string::npos) << "expected the row and its index entry";
    bytes.replace(at + marker.size() - 4, 4, "BBBB");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(HeadlessAppTest, DamagedMainDatabaseStopsBootNamingTheNewestBackup) {
    {
        Kestrune app(sandbox_, "first");
        ASSERT_NE(start_and_wait_for_boot(app), 0);
        app.signal(SIGTERM);
        ASSERT_EQ(app.wait_exit(), 0);
    }
    const fs::path db_path = data_dir() / "kestrune.db";
    damage_main_db(db_path);
    if (HasFatalFailure()) return;
    const fs::path older = data_dir() / "kestrune.backup-v41-1700000000000.db";
    const fs::path newer = data_dir() / "kestrune.backup-v41-1700000001000.db";
    std::ofstream(older) << "older backup";
    std::ofstream(newer) << "newer backup";
    fs::last_write_time(older, fs::file_time_type::clock::now() - 2h);
    fs::last_write_time(newer, fs::file_time_type::clock::now() - 1h);
    const std::string damaged = read_file(db_path);

    Kestrune app(sandbox_, "damaged");
    EXPECT_EQ(app.wait_exit(30s), 1) << app.stderr_text();

    const auto alerts = sandbox_.log_records_with_message("db corruption detected during startup; aborting");
    ASSERT_EQ(alerts.size(), 1u) << app.stderr_text();
    EXPECT_EQ(alerts[0]["level"], "ERROR");
    EXPECT_EQ(alerts[0]["fields"]["database"], "kestrune.db");
    EXPECT_EQ(alerts[0]["fields"]["backup_path"], newer.string());
    EXPECT_EQ(alerts[0]["fields"]["error"], "integrity_check failed");
    const auto stopped = sandbox_.log_records_with_message("boot stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]["fields"]["reason"], "kestrune.db: database corruption detected. Recovery should be attempted manually.");

    // Nothing was repaired, replaced or pruned: recovery is the user's.
    EXPECT_EQ(read_file(older), "older backup");
    EXPECT_EQ(read_file(newer), "newer backup");
    EXPECT_EQ(user_version(db_path), 42);
    std::size_t backups = 0;
    for (const auto& entry : fs::directory_iterator(data_dir())) {
        if (entry.path().filename().string().starts_with("kestrune.backup-")) ++backups;
    }
    EXPECT_EQ(backups, 2u);
    EXPECT_EQ(read_file(db_path).size(), damaged.size());
    EXPECT_FALSE(fs::exists(sandbox_.manifest()));
}

TEST_F(HeadlessAppTest, DamagedMainDatabaseWithoutABackupStillNamesTheBackupField) {
    {
        Kestrune app(sandbox_, "first");
        ASSERT_NE(start_and_wait_for_boot(app), 0);
        app.signal(SIGTERM);
        ASSERT_EQ(app.wait_exit(), 0);
    }
    damage_main_db(data_dir() / "kestrune.db");
    if (HasFatalFailure()) return;

    Kestrune app(sandbox_, "damaged");
    EXPECT_EQ(app.wait_exit(30s), 1) << app.stderr_text();
    const auto alerts = sandbox_.log_records_with_message("db corruption detected during startup; aborting");
    ASSERT_EQ(alerts.size(), 1u) << app.stderr_text();
    const auto& fields = alerts[0]["fields"];
    EXPECT_EQ(fields["database"], "kestrune.db");
    ASSERT_TRUE(fields.contains("backup_path")) << fields.dump();
    EXPECT_EQ(fields["backup_path"], "");
    EXPECT_EQ(fields["error"], "integrity_check failed");
}

TEST_F(HeadlessAppTest, UnwritableHomeEndsWithAClearErrorAndCodeOne) {
    const fs::path not_a_folder = sandbox_.root() / "home-is-a-file";
    std::ofstream(not_a_folder) << "x";
    sandbox_.env()["HOME"] = not_a_folder.string();
    Kestrune app(sandbox_, "app");
    EXPECT_EQ(app.wait_exit(), 1);
    const std::string err = app.stderr_text();
    EXPECT_NE(err.find("Error: "), std::string::npos) << err;
    EXPECT_NE(err.find(".kestrune"), std::string::npos) << err;
}

TEST_F(HeadlessAppTest, ABootThreadThatCannotStartEndsTheProgramWithCodeOne) {
    // A stack no machine can map: the boot thread is refused, boot never runs.
    sandbox_.env()["KESTRUNE_MIN_STACK"] = "1000000000000000";
    Kestrune app(sandbox_, "app");
    EXPECT_EQ(app.wait_exit(), 1) << app.stderr_text();
    const auto refused = sandbox_.log_records_with_message("could not spawn the boot thread; aborting");
    ASSERT_EQ(refused.size(), 1u) << app.stderr_text();
    EXPECT_EQ(refused[0]["level"], "ERROR");
    EXPECT_EQ(refused[0]["target"], "kestrune_lib::startup::boot");
    EXPECT_FALSE(refused[0]["fields"].value("error", "").empty());
    EXPECT_TRUE(sandbox_.log_records_with_message("boot stopped").empty());
    EXPECT_FALSE(fs::exists(sandbox_.manifest()));
}

TEST_F(HeadlessAppTest, UnknownOptionIsRefusedWithUsage) {
    Kestrune app(sandbox_, "app", {"--no-such-option"});
    EXPECT_EQ(app.wait_exit(), 2);
    EXPECT_NE(app.stderr_text().find("Usage: kestrune"), std::string::npos);
    EXPECT_FALSE(fs::exists(sandbox_.user_dir()));
}

}  // namespace
}  // namespace kestrune::e2e

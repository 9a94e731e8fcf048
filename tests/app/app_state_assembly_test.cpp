/*
 * Runs the whole assembly of the application state in an isolated home and checks the result in
 * three places: the returned state, the files and modes on disk, and the captured log records. Two
 * folders called .kestrune are involved, one under the data root for the main and version
 * databases and one in the user's home for the registry, the auth database and the token file. The
 * tests separate what stops the assembly, such as an unusable data folder, from what only reduces
 * it, such as a broken registry or an unacceptable gateway address. Each test starts with no
 * gateway configured.
 */
#include "startup/app_state_assembly.hpp"

#include <fstream>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/builtin_config.hpp"
#include "db/connection.hpp"
#include "db/health.hpp"
#include "logging/log.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns 0 when the path cannot be read, which matches no mode expected here, so a missing file
// fails the comparison. The mask drops the file type bits: a regular file of mode 0100600 yields
// 0600.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

bool is_lower_hex(const std::string& text, std::size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A file that cannot be opened reads as an empty string, so comparisons need an expected text that
// is not empty.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AssemblyTest : public ::testing::Test {
protected:
    // Clears a gateway address inherited from the developer's shell, and takes any startup health
    // report still pending so that it does not carry over into this test.
    void SetUp() override {
        env_.set("KESTRUNE_GATEWAY_URL", std::nullopt);
        (void)db::take_startup_health_report();
    }
    // Spelled out by hand and not asked of app_data_dir, so the last test can compare the two
    // independently.
    fs::path data_root() const { return home_.root() / "home" / ".local" / "share" / std::string(app::kAppIdentifier); }
    Result<AssembledState> assemble() {
        return assemble_app_state(data_root(), [] { return std::optional<fs::path>{}; }, 41234);
    }

    testing::IsolatedHome home_;
    // Destroyed before home_, being declared after it, so the changes to variables are undone in
    // reverse order.
    testing::ScopedEnv env_;
};

TEST_F(AssemblyTest, FreshUserGetsFoldersDatabasesAndANewToken) {
    logging::Capture capture;
    auto assembled = assemble();
    ASSERT_TRUE(assembled.has_value()) << assembled.error().to_string();
    const auto& state = *assembled->state;

    // Same folder name, different parents: mixing up these two would look for the databases in the
    // wrong place.
    const fs::path data_dir = data_root() / ".kestrune";
    const fs::path user_dir = home_.home() / ".kestrune";
    EXPECT_TRUE(fs::exists(data_dir / "kestrune.db"));
    EXPECT_TRUE(fs::exists(data_dir / "kestrune.version.db"));
    EXPECT_TRUE(fs::exists(user_dir / "registry.db"));
    EXPECT_TRUE(fs::exists(user_dir / "auth.db"));
    EXPECT_EQ(mode_of(user_dir), 0700u);
    EXPECT_EQ(mode_of(data_dir), 0700u);
    EXPECT_NE(state.registry, nullptr);
    EXPECT_NE(state.auth_db, nullptr);
    EXPECT_EQ(state.app_data_dir, data_root());
    EXPECT_EQ(state.mcp_http_port.load(), 41234);
    EXPECT_FALSE(state.exiting.load());

    // 64 hexadecimal digits stand for 32 bytes. The file must hold exactly these characters,
    // without a trailing newline, and be readable by its owner only.
    EXPECT_TRUE(is_lower_hex(state.local_api_token, 64));
    EXPECT_EQ(read_all(user_dir / "local-api.token"), state.local_api_token);
    EXPECT_EQ(mode_of(user_dir / "local-api.token"), 0600u);
    EXPECT_TRUE(is_lower_hex(state.ui_capability, 64));
    // The two values must differ, or knowing one would give away the other.
    EXPECT_NE(state.ui_capability, state.local_api_token);

    const auto offline = capture.find("gateway client not configured");
    ASSERT_EQ(offline.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(offline[0], "mode")), "offline");
    EXPECT_NE(logging::find_field(offline[0], "error"), nullptr);
    const auto done = capture.find("app state assembled");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].target, "kestrune_lib::startup");
    EXPECT_TRUE(std::get<bool>(*logging::find_field(done[0], "databases_open")));
    EXPECT_FALSE(std::get<bool>(*logging::find_field(done[0], "gateway_configured")));
}

TEST_F(AssemblyTest, TokenSurvivesARestartButTheUiCapabilityDoesNot) {
    // Copied out of the state because the first assembly is destroyed at the end of the inner
    // block. That gives the second one the conditions of a restart, with nothing from the first
    // still open.
    std::string token, capability;
    {
        auto first = assemble();
        ASSERT_TRUE(first.has_value()) << first.error().to_string();
        token = first->state->local_api_token;
        capability = first->state->ui_capability;
    }
    auto second = assemble();
    ASSERT_TRUE(second.has_value()) << second.error().to_string();
    EXPECT_EQ(second->state->local_api_token, token);
    EXPECT_NE(second->state->ui_capability, capability);
}

TEST_F(AssemblyTest, GatewaySettingIsTakenFromTheEnvironment) {
    env_.set("KESTRUNE_GATEWAY_URL", "https://gateway.example.test");
    logging::Capture capture;
    auto assembled = assemble();
    ASSERT_TRUE(assembled.has_value()) << assembled.error().to_string();
    EXPECT_EQ(assembled->state->gateway_url, "https://gateway.example.test");
    EXPECT_TRUE(capture.find("gateway client not configured").empty());
    EXPECT_TRUE(std::get<bool>(*logging::find_field(capture.find("app state assembled").at(0), "gateway_configured")));
}

TEST_F(AssemblyTest, GatewayAddressThatWouldLeakTheBearerCountsAsOffline) {
    // The first is plain HTTP to a remote host and the second is loopback with the wrong scheme.
    // The third only begins like a loopback address and is really a name under example.com, so a
    // prefix comparison would wrongly accept it.
    for (const char* url : {"http://example.com", "ftp://127.0.0.1", "http://127.0.0.1.example.com"}) {
        env_.set("KESTRUNE_GATEWAY_URL", url);
        logging::Capture capture;
        auto assembled = assemble();
        ASSERT_TRUE(assembled.has_value()) << assembled.error().to_string();
        // The variable is set, but the state holds no address at all, so later code cannot use the
        // refused one by accident.
        EXPECT_EQ(assembled->state->gateway_url, std::nullopt) << url;
        EXPECT_EQ(capture.find("gateway client not configured").size(), 1u) << url;
        EXPECT_FALSE(std::get<bool>(*logging::find_field(capture.find("app state assembled").at(0), "gateway_configured")));
    }
    // The counterpart: plain HTTP is accepted when the host really is loopback.
    env_.set("KESTRUNE_GATEWAY_URL", "http://127.0.0.1:9");
    auto loopback = assemble();
    ASSERT_TRUE(loopback.has_value()) << loopback.error().to_string();
    EXPECT_EQ(loopback->state->gateway_url, "http://127.0.0.1:9");
}

TEST_F(AssemblyTest, DataFolderOccupiedByAFileFailsWithoutTouchingIt) {
    fs::create_directories(data_root());
    std::ofstream(data_root() / ".kestrune") << "not a folder";
    auto assembled = assemble();
    // The failure arrives as an error result and not as an exception, and the file in the way
    // keeps its content.
    ASSERT_FALSE(assembled.has_value());
    EXPECT_EQ(read_all(data_root() / ".kestrune"), "not a folder");
}

TEST_F(AssemblyTest, UnusableRegistryLeavesItOutAndGoesOn) {
    // SQLite cannot open a directory as a database, so this breaks the registry alone. The auth
    // database next to it in the same folder must still open.
    fs::create_directories(home_.home() / ".kestrune" / "registry.db");  // a folder where the file belongs
    logging::Capture capture;
    auto assembled = assemble();
    ASSERT_TRUE(assembled.has_value()) << assembled.error().to_string();
    EXPECT_EQ(assembled->state->registry, nullptr);
    EXPECT_NE(assembled->state->auth_db, nullptr);
    const auto unavailable = capture.find("registry.db unavailable");
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_EQ(unavailable[0].level, logging::Level::Warn);
}

TEST_F(AssemblyTest, OnlyAVersionOneAuthDbIsBackedUpBeforeItIsPrepared) {
    const fs::path user_dir = home_.home() / ".kestrune";
    // Counts files on disk, as a check independent of the log records examined below.
    auto auth_backups = [&] {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(user_dir)) {
            if (entry.path().filename().string().starts_with("auth.backup-v")) ++count;
        }
        return count;
    };
    for (const int version : {0, 1, 2, 3}) {
        SCOPED_TRACE(version);
        // Needed before the loop below, because a directory_iterator on a missing folder throws
        // and the first round starts without one.
        fs::create_directories(user_dir);
        for (const auto& entry : fs::directory_iterator(user_dir)) {
            // The prefix also covers backups, so the one made for version 1 is gone before version
            // 2 expects a count of zero.
            if (entry.path().filename().string().starts_with("auth.")) fs::remove(entry.path());
        }
        {
            // The inner block closes this connection before the assembly opens the same file.
            // Version 0 is also what SQLite reports for a database that was never given a version.
            auto conn = db::Connection::open(user_dir / "auth.db");
            ASSERT_TRUE(conn.has_value());
            ASSERT_TRUE(conn->execute_batch(fmt::format("PRAGMA user_version = {};", version)).has_value());
        }
        logging::Capture capture;
        auto assembled = assemble();
        ASSERT_TRUE(assembled.has_value()) << assembled.error().to_string();
        std::vector<logging::Record> auth_backup_records;
        // The same message can be logged for another database, so the records are narrowed down to
        // auth.db before they are counted.
        for (const auto& record : capture.find("pre-migration backup created")) {
            const auto* database = logging::find_field(record, "database");
            if (database && std::get<std::string>(*database) == "auth.db") auth_backup_records.push_back(record);
        }
        if (version == 1) {
            EXPECT_EQ(auth_backups(), 1u);
            ASSERT_EQ(auth_backup_records.size(), 1u);
            EXPECT_EQ(auth_backup_records[0].target, "kestrune_lib::startup");
            EXPECT_EQ(std::get<std::uint64_t>(*logging::find_field(auth_backup_records[0], "old_version")), 1u);
            const auto* backup = logging::find_field(auth_backup_records[0], "backup");
            ASSERT_NE(backup, nullptr);
            // The logged value is a path that can be used as it stands, not a bare file name.
            EXPECT_TRUE(fs::exists(std::get<std::string>(*backup)));
        } else {
            EXPECT_EQ(auth_backups(), 0u);
            EXPECT_TRUE(auth_backup_records.empty());
        }
        // Whether or not a backup was made, the auth database ends up open for each of the four
        // versions.
        EXPECT_NE(assembled->state->auth_db, nullptr);
    }
}

TEST_F(AssemblyTest, AppDataDirIsTheRoamingFolderNamedAfterTheIdentifier) {
    auto dir = app_data_dir(app::kAppIdentifier);
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, data_root());
    // Meaningful only because this test assembles nothing; an assembly would have created the
    // folder.
    EXPECT_FALSE(fs::exists(*dir));  // resolving creates nothing
}

}  // namespace
}  // namespace kestrune::startup

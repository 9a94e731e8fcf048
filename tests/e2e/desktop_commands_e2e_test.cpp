// The desktop commands of the running program as the page calls them over the /ipc bridge: the
// refusals it may meet, the boot report and the theme choice stored in the profile.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

class DesktopCommandsE2eTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text(); }

    fs::path prefs_file() const { return home_.home() / ".local" / "share" / "dev.kestrune.desktop" / "app-prefs.json"; }

    ProgramHome home_;
    RunningProgram app_{home_, ProgramOptions::with_env({{"KESTRUNE_HEADLESS_DIALOG_TIMEOUT_MS", "200"}})};
};

TEST_F(DesktopCommandsE2eTest, RefusalsCarryTheirTexts) {
    struct Case {
        std::string command, args, expected;
    };
    const Case cases[] = {
        {"get_theme_preferences", "{}", "Command get_theme_preferences not found"},
        {"Get_Theme_Preference", "{}", "Command Get_Theme_Preference not found"},
        {"set_active_project", "{}",
         "invalid args `projectId` for command `set_active_project`: command set_active_project missing required key projectId"},
        {"set_crash_reporting", R"({"enabled":"yes"})",
         R"(invalid args `enabled` for command `set_crash_reporting`: invalid type: string "yes", expected a boolean)"},
        {"set_theme_preference", R"({"preference":true})",
         "invalid args `preference` for command `set_theme_preference`: invalid type: boolean true, expected a string"},
        {"set_theme_preference", R"({"preference":"Dark"})", R"(unknown theme preference "Dark")"},
        // A user's mistake is answered in words that say what is wrong.
        {"set_active_project", R"({"projectId":"no-such-project"})", "no repo_connection or registry entry for project no-such-project"},
        {"install_update", R"({"onEvent":"__CHANNEL__:1"})", "no pending update; call check_for_update first"},
        {"check_for_update", "{}", "updates are not configured in this build: it names no release server to check"},
    };
    // The first start wrote the profile (reporting on, a new install id); refusals leave it alone.
    const std::string profile = read_text(prefs_file());
    for (const auto& c : cases) {
        auto answer = app_.ipc(c.command, c.args);
        ASSERT_TRUE(answer.has_value()) << c.command;
        EXPECT_EQ(answer->status, 400) << c.command << " " << c.args;
        EXPECT_EQ(answer->body, c.expected);
    }
    EXPECT_EQ(read_text(prefs_file()), profile);
}

TEST_F(DesktopCommandsE2eTest, AnswersAfterACleanBoot) {
    struct Case {
        std::string command, body;
    };
    const Case cases[] = {
        {"wait_for_boot", R"({"alerts":[]})"},
        {"get_theme_preference", R"("system")"},
        {"get_local_api_token", "\"" + app_.api_token() + "\""},
    };
    for (const auto& c : cases) {
        auto answer = app_.ipc(c.command);
        ASSERT_TRUE(answer.has_value()) << c.command;
        EXPECT_EQ(answer->status, 200) << c.command << ": " << answer->body;
        EXPECT_EQ(answer->body, c.body);
    }
    auto base = app_.ipc("get_api_base");
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->body, "\"http://127.0.0.1:" + std::to_string(app_.port()) + "\"");
}

// After boot every registered object is there: no command answers the missing-state text, and the
// MCP server's supervisor and the pending update answer what they hold.
TEST_F(DesktopCommandsE2eTest, NoCommandMissesItsStateAfterBoot) {
    // Every command of the table but the export, which would wait for its dialog (the folder picker's
    // gives up at once: nobody answers it).
    const char* commands[] = {
        "wait_for_boot", "install_update", "check_for_update", "get_pending_update", "clerk_oauth_login", "cancel_sign_in",
        "refresh_session_token", "clear_session_token", "set_active_project", "clear_active_project",
        "get_agent_activity", "select_project_directory", "vazaruzuva_scan_codebase", "set_theme_preference",
        "get_api_base", "restart_sidecar", "stop_sidecar", "set_project_path", "get_session_token", "store_session_token",
        "get_health_status", "get_local_api_token", "get_ui_capability", "log_from_frontend", "get_crash_reporting",
        "set_crash_reporting", "get_crash_reporting_install_id", "get_theme_preference", "get_update_status",
    };
    for (const char* command : commands) {
        auto answer = app_.ipc(command);
        ASSERT_TRUE(answer.has_value()) << command;
        EXPECT_EQ(answer->body.find("state not managed"), std::string::npos) << command << ": " << answer->body;
        EXPECT_EQ(answer->body.find(".manage()"), std::string::npos) << command << ": " << answer->body;
    }

    auto health = app_.ipc("get_health_status");
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body,
              R"({"gateway_configured":false,"auth_db_available":true,"registry_db_available":true,"clerk_configured":false,"sidecar_status":"stopped","sidecar_reason":null})");
    struct Case {
        std::string command;
        std::string body;
    };
    const Case answers[] = {{"stop_sidecar", "null"}, {"get_pending_update", "null"}};
    for (const auto& c : answers) {
        auto answer = app_.ipc(c.command);
        ASSERT_TRUE(answer.has_value()) << c.command;
        EXPECT_EQ(answer->status, 200) << c.command << ": " << answer->body;
        EXPECT_EQ(answer->body, c.body);
    }
}

// The route that activates a project answers an unknown one as the caller's mistake, and the
// desktop command activates a known one as the route does.
TEST_F(DesktopCommandsE2eTest, AnUnknownProjectIsTheCallersMistake) {
    auto unknown = testing::activate_as_page(app_, "no-such-project");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, R"({"error":{"code":"NOT_FOUND","message":"no repo_connection or registry entry for project no-such-project"}})");
    // Logged as a rejected request, not as a fault of the program.
    std::vector<nlohmann::json> records;
    ASSERT_TRUE(poll_until([&] {
        records = home_.log_records();
        return std::any_of(records.begin(), records.end(), [](const nlohmann::json& r) {
            return r.contains("fields") && r["fields"].value("message", "").starts_with("request rejected POST") &&
                   r["fields"].value("message", "").ends_with("404 NOT_FOUND");
        });
    }));
    for (const auto& record : records) EXPECT_NE(record.value("level", ""), "ERROR") << record.dump();
}

TEST_F(DesktopCommandsE2eTest, ThemeChoiceIsStoredInTheProfile) {
    auto install_id = app_.ipc("get_crash_reporting_install_id");
    ASSERT_TRUE(install_id.has_value());
    ASSERT_EQ(install_id->body.size(), 34u) << install_id->body;  // the id in quotes
    auto stored = app_.ipc("set_theme_preference", R"({"preference":"dark"})");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->status, 200) << stored->body;
    EXPECT_EQ(stored->body, R"("dark")");
    EXPECT_EQ(read_text(prefs_file()), "{\n  \"first_close_notified\": false,\n  \"crash_reporting_enabled\": true,\n  \"install_id\": " +
                                           install_id->body + ",\n  \"theme\": \"dark\"\n}");

    auto read_back = app_.ipc("get_theme_preference");
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(read_back->body, R"("dark")");
}

}  // namespace
}  // namespace kestrune::e2e

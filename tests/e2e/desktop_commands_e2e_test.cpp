// The desktop commands of the running program as the page calls them over the /ipc bridge: the
// refusals it may meet, the boot report and the theme choice stored in the profile.
#include <gtest/gtest.h>

#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

class DesktopCommandsE2eTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text(); }

    fs::path prefs_file() const { return home_.home() / ".local" / "share" / "dev.kestrune.desktop" / "app-prefs.json"; }

    ProgramHome home_;
    RunningProgram app_{home_};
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
        {"stop_sidecar", "{}",
         "state not managed for field `sidecarManager` on command `stop_sidecar`. You must call `.manage()` before using this command"},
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

// The command authority of the window's pages: what a plugin call may do, judged by exact name,
// calling window and origin.
#include <gtest/gtest.h>

#include "app/builtin_config.hpp"
#include "app/command_authority.hpp"

namespace kestrune::app {
namespace {

PluginCall from_main(std::string_view command) { return PluginCall{command, "main", "main", true}; }

class CommandAuthorityTest : public ::testing::Test {
protected:
    const CommandAuthority authority_ = CommandAuthority::main_window_grant();
};

TEST_F(CommandAuthorityTest, ReadsOfTheWindowAndPageServicesAreAllowed) {
    for (std::string_view name : {"plugin:window|is_maximized", "plugin:window|theme", "plugin:webview|webview_size",
                                  "plugin:app|version", "plugin:app|shell_version", "plugin:dialog|open",
                                  "plugin:notification|notify", "plugin:menu|popup", "plugin:tray|set_tooltip",
                                  "plugin:path|resolve_directory", "plugin:event|listen", "plugin:image|rgba",
                                  "plugin:resources|close", "plugin:shell|open"}) {
        auto judged = authority_.judge(from_main(name));
        ASSERT_TRUE(judged.has_value()) << name << ": " << judged.error();
        EXPECT_EQ(judged->size(), 1u) << name;
    }
}

TEST_F(CommandAuthorityTest, EverythingElseIsRefusedNamingTheCommandAsSent) {
    for (std::string_view name : {
             // Changing the window, and the dialogs a page's alert and confirm would open.
             "plugin:window|close", "plugin:window|minimize", "plugin:window|set_title", "plugin:window|start_dragging",
             "plugin:dialog|message", "plugin:dialog|confirm", "plugin:dialog|ask", "plugin:dialog|save",
             "plugin:updater|check", "plugin:shell|execute", "plugin:shell|spawn", "plugin:app|app_hide",
             // A plugin the shell does not have, and names that differ only in case or by a blank.
             "plugin:fs|read_file", "plugin:window|Is_Maximized", "plugin:window|is_maximized ", "PLUGIN:window|theme",
             "plugin:", "plugin:window", "plugin:window|"}) {
        const bool judged_as_plugin = is_plugin_command(name);
        auto judged = authority_.judge(from_main(name));
        if (!judged_as_plugin) {
            // Not a plugin name at all: it goes on to the desktop-command dispatch unjudged.
            EXPECT_TRUE(judged.has_value() && judged->empty()) << name;
            continue;
        }
        ASSERT_FALSE(judged.has_value()) << name;
        EXPECT_EQ(judged.error().to_string(), "Command " + std::string(name) + " not allowed by ACL");
        EXPECT_EQ(judged.error().kind(), AppError::Kind::Forbidden) << name;
    }
}

TEST_F(CommandAuthorityTest, OnlyThePagesOfWindowMainAreGranted) {
    struct Case {
        const char* what;
        PluginCall call;
        bool allowed;
    };
    const Case cases[] = {
        {"own page in main", {"plugin:window|is_visible", "main", "main", true}, true},
        {"another origin in main", {"plugin:window|is_visible", "main", "main", false}, false},
        {"own page, other window", {"plugin:window|is_visible", "settings", "settings", true}, false},
        {"label differing in case", {"plugin:window|is_visible", "Main", "Main", true}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(authority_.judge(c.call).has_value(), c.allowed) << c.what;
}

TEST_F(CommandAuthorityTest, ProgramCommandsAndTheChannelFetchPassUnjudged) {
    for (std::string_view name : {std::string_view("get_health_status"), std::string_view("wait_for_boot"), kChannelFetchCommand}) {
        // Even a call no entry could match passes: these are not the authority's to refuse.
        auto judged = authority_.judge(PluginCall{name, "other", "other", false});
        ASSERT_TRUE(judged.has_value()) << name;
        EXPECT_TRUE(judged->empty()) << name;
    }
}

// Which addresses the open command opens is the link opener's rule (the shell's tests).
TEST_F(CommandAuthorityTest, GrantShape) {
    EXPECT_EQ(authority_.allowed().size(), 106u);
    EXPECT_TRUE(authority_.denied().empty());
    for (const auto& [name, entries] : authority_.allowed()) {
        ASSERT_EQ(entries.size(), 1u) << name;
        EXPECT_EQ(entries[0].window_patterns, std::vector<std::string>{"main"}) << name;
        EXPECT_TRUE(entries[0].webview_patterns.empty()) << name;
    }
}

TEST(AppContextTest, CarriesTheGrantAndTheHandedTable) {
    const auto context = build_app_context();
    EXPECT_TRUE(context->assets.entries().empty());
    EXPECT_FALSE(context->authority.judge({"plugin:window|close", "main", "main", true}).has_value());
    EXPECT_TRUE(context->authority.judge({"plugin:window|title", "main", "main", true}).has_value());
}

}  // namespace
}  // namespace kestrune::app

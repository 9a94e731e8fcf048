// The window "main": built from the configuration with the stored theme; in the headless shell a
// later theme choice is only stored, since nothing on screen can take it.
#include "shell/window_chrome.hpp"

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "shell/headless_shell.hpp"

namespace kestrune::shell {
namespace {

// Only the context is set; the rest of the ShellConfig keeps its defaults.
std::shared_ptr<HeadlessShell> shell_with(std::shared_ptr<const app::AppContext> context) {
    ShellConfig config;
    config.context = std::move(context);
    return std::make_shared<HeadlessShell>(std::move(config));
}

TEST(WindowChromeTest, MainWindowIsBuiltWithTheStoredTheme) {
    struct Case {
        app::ThemePreference preference;
        // Empty for System: the window is then built with no theme of its own, while Light and
        // Dark are pinned on it.
        std::optional<Theme> forced;
    };
    const Case cases[] = {
        {app::ThemePreference::System, std::nullopt},
        {app::ThemePreference::Light, Theme::Light},
        {app::ThemePreference::Dark, Theme::Dark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(app::theme_text(c.preference));
        // A new shell for each case, because each round builds a window under the same label
        // "main".
        auto shell = shell_with(app::build_app_context());
        auto window = build_main_window(*shell, c.preference);
        ASSERT_TRUE(window) << window.error();
        EXPECT_EQ((*window)->label(), "main");
        EXPECT_EQ((*window)->snapshot().theme, c.forced);
        // Compares pointers: the shell must hand out the very window that the build returned, not
        // an equal one.
        EXPECT_EQ(shell->window("main"), *window);
    }
}

TEST(WindowChromeTest, ConfigurationWithoutMainWindowFailsTheBuild) {
    // The context is copied into a mutable object so that its window labels can be changed before
    // the shell takes it as const.
    auto context = std::make_shared<app::AppContext>(*app::build_app_context());
    // "Main" differs from "main" only in case, so the failure below also shows that labels are
    // matched case-sensitively.
    for (auto& window : context->config.windows) window.label = "Main";
    auto shell = shell_with(context);
    auto window = build_main_window(*shell, app::ThemePreference::Dark);
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().kind(), AppError::Kind::Other);
    EXPECT_EQ(window.error().to_string(), "the application configuration has no window labelled \"main\"");
    EXPECT_EQ(shell->window("main"), nullptr);
}

TEST(WindowChromeTest, HeadlessShellOnlyStoresALaterThemeChoice) {
    auto shell = shell_with(app::build_app_context());
    ASSERT_TRUE(build_main_window(*shell, app::ThemePreference::Light));
    logging::Capture capture;
    // Storing the choice without a window to change still counts as success.
    EXPECT_TRUE(apply_theme_to_main_window(*shell, app::ThemePreference::Dark));
    const auto logged = capture.find("no main window; the theme preference applies when it is next built");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, logging::Level::Debug);
    EXPECT_EQ(logged[0].target, "kestrune::window_chrome");
    // The window was built Light, and Dark must not have reached it.
    EXPECT_EQ(shell->window("main")->snapshot().theme, Theme::Light);
}

}  // namespace
}  // namespace kestrune::shell

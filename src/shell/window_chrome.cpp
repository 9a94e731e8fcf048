#include "shell/window_chrome.hpp"

#include <fmt/format.h>

#include "app/builtin_config.hpp"
#include "logging/log.hpp"

namespace kestrune::shell {

namespace {
constexpr const char* kTarget = "kestrune::window_chrome";
}  // namespace

std::optional<Theme> forced_theme(app::ThemePreference preference) {
    switch (preference) {
        case app::ThemePreference::Light: return Theme::Light;
        case app::ThemePreference::Dark: return Theme::Dark;
        case app::ThemePreference::System: return std::nullopt;
    }
    return std::nullopt;
}

Result<Window*> build_main_window(Shell& shell, app::ThemePreference preference) {
    const auto* settings = shell.context().config.window(app::kMainWindowLabel);
    if (!settings) {
        return fail(AppError::other(
            fmt::format("the application configuration has no window labelled \"{}\"", app::kMainWindowLabel)));
    }
    auto window = shell.create_window(*settings, forced_theme(preference));
    if (!window) return window;
    if (Window* drawn = shell.native_window(app::kMainWindowLabel)) refresh_title_bar(*drawn);
    return window;
}

void apply_native_chrome(Window& window, bool dark) {
    // The title bar of an X11 or Wayland window is the desktop's to draw, in the desktop's theme;
    // only the background before the page paints is ours.
    if (auto set = window.set_background_color(dark ? kDarkBackground : kLightBackground); !set) {
        logging::debug(kTarget, "set_background_color failed; pre-paint background left at the platform default",
                       {{"error", set.error().to_string()}});
    }
}

void refresh_title_bar(Window& window) {
    apply_native_chrome(window, window.effective_theme().value_or(Theme::Light) == Theme::Dark);
}

void apply_theme_change(Shell& shell, Window& window, Theme theme) {
    if (window.label() != app::kMainWindowLabel) return;
    Window* main = shell.native_window(app::kMainWindowLabel);
    if (!main) return;
    apply_native_chrome(*main, theme == Theme::Dark);
}

Result<void> apply_theme_to_main_window(Shell& shell, app::ThemePreference preference) {
    Window* window = shell.native_window(app::kMainWindowLabel);
    if (!window) {
        logging::debug(kTarget, "no main window; the theme preference applies when it is next built");
        return {};
    }
    if (auto set = window->set_theme(forced_theme(preference)); !set) return set;
    // The window stays the shell's; it is looked up again on the main thread, where it is drawn.
    shell.run_on_main([&shell] {
        if (Window* drawn = shell.native_window(app::kMainWindowLabel)) refresh_title_bar(*drawn);
    });
    return {};
}

}  // namespace kestrune::shell

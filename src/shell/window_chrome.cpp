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
    return shell.create_window(*settings, forced_theme(preference));
}

Result<void> apply_theme_to_main_window(Shell& shell, app::ThemePreference preference) {
    Window* window = shell.native_window(app::kMainWindowLabel);
    if (!window) {
        logging::debug(kTarget, "no main window; the theme preference applies when it is next built");
        return {};
    }
    return window->set_theme(forced_theme(preference));
}

}  // namespace kestrune::shell

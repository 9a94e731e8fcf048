// The window labelled "main" and its theme: built once by setup from the built-in configuration
// with the stored theme preference, and given later theme choices while it runs.
//
// A theme preference becomes the window's forced theme: none for "system" (the window follows the
// desktop), light or dark. Only a window the desktop draws (`Shell::native_window`) takes a new
// theme after it was built; the headless shell draws none, so there a changed preference is only
// stored and applies when the window is next built, at the next start. A drawn window also gets
// the pre-paint background of its effective theme; the desktop's title bar has no colours of its
// own to set here (the desktop's theme draws it). Logs use target "kestrune::window_chrome".
#pragma once

#include <optional>

#include "app/preferences.hpp"
#include "core/app_error.hpp"
#include "shell/shell.hpp"

namespace kestrune::shell {

std::optional<Theme> forced_theme(app::ThemePreference preference);

// Fails (kind other) when the configuration has no window labelled "main", or with the shell's
// error when the window cannot be built. Main thread, once, during setup.
Result<Window*> build_main_window(Shell& shell, app::ThemePreference preference);

inline constexpr Rgba kLightBackground{255, 255, 255, 255};
inline constexpr Rgba kDarkBackground{5, 6, 8, 255};

// The chrome of a drawn window for a light or dark look: the title-bar colours have no
// counterpart on this desktop (WARN each time, as the title bar keeps the desktop's look), then the
// background colour (DEBUG when the window refuses it). Main thread; never fails.
void apply_native_chrome(Window& window, bool dark);
// `apply_native_chrome` for the window's effective theme (light when it cannot tell). Main thread.
void refresh_title_bar(Window& window);
// The desktop reported a new theme for `window`: only the window "main" follows, with the
// reported theme as it is. Main thread.
void apply_theme_change(Shell& shell, Window& window, Theme theme);

// Success after DEBUG "no main window; the theme preference applies when it is next built" when
// there is no drawn window "main"; otherwise the shell's error when it refuses the theme. Any thread.
Result<void> apply_theme_to_main_window(Shell& shell, app::ThemePreference preference);

}  // namespace kestrune::shell

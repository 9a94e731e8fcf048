// The window labelled "main" and its theme: built once by setup from the built-in configuration
// with the stored theme preference, and given later theme choices while it runs.
//
// A theme preference becomes the window's forced theme: none for "system" (the window follows the
// desktop), light or dark. Only a window the desktop draws (`Shell::native_window`) takes a new
// theme after it was built; the headless shell draws none, so there a changed preference is only
// stored and applies when the window is next built, at the next start. The title-bar and
// background colours belong to the graphical shell. Logs use target "kestrune::window_chrome".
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

// Success after DEBUG "no main window; the theme preference applies when it is next built" when
// there is no drawn window "main"; otherwise the shell's error when it refuses the theme. Any thread.
Result<void> apply_theme_to_main_window(Shell& shell, app::ThemePreference preference);

}  // namespace kestrune::shell

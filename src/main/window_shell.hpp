// Finding the desktop window's shell: whether a display is named, and the shell module the build
// puts beside the program (shell/gtk/gtk_shell.hpp), loaded only on the way to showing a window.
#pragma once

#include "core/app_error.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace kestrune::mainapp {

// Whether the environment names a display (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool display_named();

// Loads the window shell module beside the running program; an error saying why when it is
// missing or does not load (a symbol it needs is missing, or a library of GTK's).
Result<const shell::gtk::WindowShellEntry*> load_window_shell();

}  // namespace kestrune::mainapp

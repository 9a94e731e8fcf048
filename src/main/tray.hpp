// The tray icon and the window behaviour that keeps the program alive in the background.
//
// Closing the window hides it (until a quit is under way); the tray's "Quit Kestrune" raises the
// quit flags and asks the shell to exit with code 0; a second launch reveals the running window.
// Every handler here runs on the main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "shell/shell.hpp"

namespace kestrune::mainapp {

inline constexpr std::string_view kTrayTooltip = "Kestrune";
inline constexpr std::string_view kTrayShowId = "show";
inline constexpr std::string_view kTrayQuitId = "quit";

Result<void> build_tray(shell::Shell& shell);
void on_tray_menu_event(shell::Shell& shell, std::string_view id);
void on_tray_icon_event(shell::Shell& shell, const shell::TrayClick& click);
// Restores, shows and focuses the window `main`; each failure is ignored and the next is tried.
void reveal_main_window(shell::Shell& shell);
void on_second_instance(shell::Shell& shell, const std::vector<std::string>& args, const std::string& cwd);
void on_window_event(shell::Shell& shell, shell::Window& window, shell::WindowEvent& event);

}  // namespace kestrune::mainapp

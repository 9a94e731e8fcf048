// The one-time notice that closing the window leaves Kestrune running in the tray.
//
// Shown through the desktop's notification service the first time a close is turned into hiding
// the window, then remembered as `first_close_notified` in "app-prefs.json", so each user profile
// sees it once (again only after a failed write, or after a corrupt file was replaced). A notice
// that cannot be shown (no session bus, no notification server) still counts as shown.
#pragma once

#include <string_view>

#include "shell/shell.hpp"

namespace kestrune::lifecycle {

inline constexpr std::string_view kFirstCloseTitle = "Kestrune is still running";
inline constexpr std::string_view kFirstCloseBody = "Kestrune is in the system tray. Right-click the tray icon to quit.";

// The notice as the window-event handler calls it on every close turned into a hide. Returns at
// once: the bus call and the file write run on a thread of their own, so the event loop never
// waits on the notification service.
void show_first_close_notice(shell::Shell& shell);

// The notice's work, on the calling thread.
void run_first_close_notice(std::string_view identifier);

}  // namespace kestrune::lifecycle

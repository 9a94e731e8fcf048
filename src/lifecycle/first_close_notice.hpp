// The one-time notice that closing the window leaves Kestrune running: in the tray, or, where the
// desktop shows no tray icon, minimised.
//
// Shown through the desktop's notification service the first time a close is turned into hiding or
// minimising the window, then remembered as `first_close_notified` in "app-prefs.json", so each
// user profile sees it once (again only after a failed write, or after a corrupt file was
// replaced). A notice that could not be shown (no session bus, no notification server) is not
// remembered: the next close tries again.
#pragma once

#include <functional>
#include <string_view>

#include "core/app_error.hpp"

#include "shell/shell.hpp"

namespace kestrune::lifecycle {

inline constexpr std::string_view kFirstCloseTitle = "Kestrune is still running";
inline constexpr std::string_view kFirstCloseBody = "Kestrune is in the system tray. Right-click the tray icon to quit.";
inline constexpr std::string_view kFirstCloseMinimisedBody =
    "The window was minimised, not closed. Start Kestrune again to bring it back.";

enum class CloseOutcome { HiddenToTray, Minimised };

std::string_view first_close_body(CloseOutcome outcome);

// Shows a notice (title, body): true when shown, false without a session bus, an error otherwise.
using NoticeSender = std::function<Result<bool>(std::string_view title, std::string_view body)>;

// The notice as the window-event handler calls it on every close turned into a hide or a minimise.
// Returns at once: the bus call and the file write run on a thread of their own, so the event loop
// never waits on the notification service.
void show_first_close_notice(shell::Shell& shell, CloseOutcome outcome);

// The notice's work, on the calling thread, sent through `send`.
void run_first_close_notice(std::string_view identifier, CloseOutcome outcome, const NoticeSender& send);

}  // namespace kestrune::lifecycle

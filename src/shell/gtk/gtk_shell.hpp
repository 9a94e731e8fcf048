// The GTK window shell: the window `main` as a GTK window holding a WebKitGTK webview, the tray
// icon as a StatusNotifierItem, GTK's file choosers for the dialogs, and GTK's event loop on the
// main thread.
//
// The webview opens the program's page from the local API's own origin
// (http://127.0.0.1:<port>/#ipc=<secret>), the origin a browser opens in the headless shell: the
// page, its content-security policy, its desktop commands (POST /ipc/<command>) and its window
// events (the /ipc/events stream) are then the very ones the headless shell serves, with no second
// carrier to keep in step. Until the API listens, the window shows the boot splash. The webview
// navigates only within that origin; any other address is refused there and handed to the
// desktop's opener (shell/link_opener.hpp), as is every request for a new window. Developer tools
// exist only in builds with assertions on.
//
// Tests and measurements reach the page itself through the bridge action "page_script" (a
// function body run in the page, its awaited value answered as JSON), present only in the test
// build and when KESTRUNE_SHELL_TEST_HOOKS is "1". The action "dialog" lists and answers the native dialogs as
// it does the headless ones.
#pragma once

#include <memory>
#include <string_view>

#include "core/app_error.hpp"
#include "shell/shell.hpp"

namespace kestrune::shell::gtk {

inline constexpr std::string_view kTestHooksSetting = "KESTRUNE_SHELL_TEST_HOOKS";

// Whether the environment names a display (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool display_named();

struct GtkStart {
    std::shared_ptr<Shell> shell;  // null when the launch was handed over
    bool handed_over = false;
};

// Opens the display for GTK; false when it cannot be opened (nothing else is touched then).
bool open_display();

// Builds the shell as the headless one is built (instance claim, IPC secret, setup), on a display
// `open_display` opened.
Result<GtkStart> build_gtk_shell(ShellConfig config);

// Runs GTK's event loop on the calling (main) thread until an exit; returns the exit code.
int run_gtk_shell(Shell& shell, const RunCallback& on_event);

}  // namespace kestrune::shell::gtk

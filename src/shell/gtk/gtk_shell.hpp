// The GTK window shell: the window `main` as a GTK window holding a WebKitGTK webview, the tray
// icon as a StatusNotifierItem, GTK's file choosers for the dialogs, and GTK's event loop on the
// main thread.
//
// It is built as a module of its own (`kWindowShellModule`, beside the program), which the program
// loads only when it is to show a window: a headless start then maps none of GTK's and WebKitGTK's
// libraries (about 180, a tenth of a CPU-second before `main`). The module resolves everything else
// it uses against the program, which exports its symbols for it; its one entry point hands over
// the functions below.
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
inline constexpr std::string_view kWindowShellModule = "kestrune-window-shell.so";
inline constexpr const char* kWindowShellEntryName = "kestrune_window_shell_entry";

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

// What the module's entry point hands the program.
struct WindowShellEntry {
    bool (*open_display)();
    Result<GtkStart> (*build)(ShellConfig config);
    int (*run)(Shell& shell, const RunCallback& on_event);
};

}  // namespace kestrune::shell::gtk

// The module's entry point, found by `kWindowShellEntryName`.
extern "C" const kestrune::shell::gtk::WindowShellEntry* kestrune_window_shell_entry();

#include "main/tray.hpp"

#include "app/app_state.hpp"
#include "app/builtin_config.hpp"
#include "lifecycle/first_close_notice.hpp"
#include "logging/log.hpp"
#include "shell/window_chrome.hpp"
#include "startup/boot_gate.hpp"

namespace kestrune::mainapp {

using namespace shell;

Result<void> build_tray(Shell& shell) {
    TraySpec tray;
    tray.tooltip = std::string(kTrayTooltip);
    tray.menu = {{std::string(kTrayShowId), "Show Kestrune", true}, {std::string(kTrayQuitId), "Quit Kestrune", true}};
    tray.has_icon = true;  // the context always carries the default window icon
    tray.on_menu = on_tray_menu_event;
    tray.on_click = on_tray_icon_event;
    return shell.set_tray(std::move(tray));
}

void reveal_main_window(Shell& shell) {
    Window* window = shell.window(app::kMainWindowLabel);
    if (!window) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void on_tray_menu_event(Shell& shell, std::string_view id) {
    if (id == kTrayShowId) {
        reveal_main_window(shell);
    } else if (id == kTrayQuitId) {
        if (auto gate = shell.state<startup::BootGate>()) gate->quit_requested.store(true, std::memory_order_seq_cst);
        if (auto state = shell.state<app::AppState>()) state->exiting.store(true, std::memory_order_seq_cst);
        shell.exit(0);
    }
}

void on_tray_icon_event(Shell& shell, const TrayClick& click) {
    if (click.button == MouseButton::Left && click.state == ButtonState::Up && !click.double_click) reveal_main_window(shell);
}

void on_second_instance(Shell& shell, const std::vector<std::string>&, const std::string&) {
    logging::info("kestrune::single_instance", "second app instance attempted to launch; revealing the existing window");
    reveal_main_window(shell);
}

void on_window_event(Shell& shell, Window& window, WindowEvent& event) {
    switch (event.kind) {
        case WindowEventKind::ThemeChanged:
            // The desktop's own theme moved; the window's forced theme (the user's choice) stays,
            // and the native chrome follows what was reported.
            apply_theme_change(shell, window, event.theme);
            break;
        case WindowEventKind::CloseRequested: {
            auto state = shell.state<app::AppState>();
            if (state && state->exiting.load(std::memory_order_seq_cst)) return;
            event.prevent_close = true;
            // Hidden, the window comes back only from the tray icon: where the desktop shows none
            // (no StatusNotifier host, as on stock GNOME) it is minimised instead, and stays among
            // the desktop's windows.
            if (shell.tray_icon_shown()) {
                (void)window.hide();
                lifecycle::show_first_close_notice(shell, lifecycle::CloseOutcome::HiddenToTray);
            } else {
                (void)window.minimize();
                lifecycle::show_first_close_notice(shell, lifecycle::CloseOutcome::Minimised);
            }
            break;
        }
    }
}

}  // namespace kestrune::mainapp

// The window shell: what the program needs of a desktop shell, behind one interface.
//
// A shell keeps the process-wide state objects (one per type, looked up by type; a lookup of a type
// never registered finds nothing), the window `main`, the tray, the desktop-command dispatch and
// the event loop that owns the main thread. Two implementations exist by design: `headless`
// (always built; the page talks to it over the local API's /ipc routes) and a GTK one (a window
// and tray on a desktop; its webview opens the same page over the same routes).
// `exit`, `emit`, `run_on_main` and the state lookups may be called from any thread; window and
// tray handlers run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/app_error.hpp"
#include "app/app_state.hpp"
#include "ipc/dialogs.hpp"
#include "app/builtin_config.hpp"
#include "net/http_server.hpp"

namespace kestrune::shell {

enum class Theme { Light, Dark };

// "light" / "dark".
std::string_view theme_name(Theme theme);
std::optional<Theme> parse_theme(std::string_view text);

// One desktop-command call: the name as sent and its arguments as JSON object text.
struct Invocation {
    std::string command;
    std::string args_json = "{}";
};

// A command's answer: the JSON result text, or the error text.
struct CommandAnswer {
    bool ok = true;
    std::string body;
    static CommandAnswer success(std::string json) { return {true, std::move(json)}; }
    static CommandAnswer failure(std::string text) { return {false, std::move(text)}; }
};

// Answers one call exactly once, from any thread.
using Responder = std::function<void(CommandAnswer)>;
// Returns false for a name it does not know (the shell then answers "Command {} not found").
class Shell;
using CommandHandler = std::function<bool(Shell&, const Invocation&, Responder)>;

// "Command {} not found" with the name as sent.
std::string command_not_found_text(std::string_view command);

enum class WindowEventKind { CloseRequested, ThemeChanged };
struct WindowEvent {
    WindowEventKind kind = WindowEventKind::CloseRequested;
    Theme theme = Theme::Light;   // ThemeChanged only
    bool prevent_close = false;   // CloseRequested: set by the handler to keep the window
};

// Red, green, blue, alpha.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

struct WindowSnapshot {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::optional<Theme> theme;  // the forced theme; none follows the desktop
    // What a drawn window also reports: its title, size, minimum size and pre-paint background.
    std::optional<std::string> title;
    std::optional<std::pair<int, int>> size;
    std::optional<std::pair<int, int>> min_size;
    std::optional<Rgba> background;
    std::optional<Theme> effective_theme;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> set_theme(std::optional<Theme> theme) = 0;
    virtual WindowSnapshot snapshot() const = 0;
    // The theme the window shows (its forced one, else the desktop's); none when it cannot tell.
    virtual std::optional<Theme> effective_theme() const { return std::nullopt; }
    // The colour the window and its page show before the page paints.
    virtual Result<void> set_background_color(Rgba) {
        return fail(core::ShellError{"this window is not drawn; it has no background colour"});
    }
};

using WindowEventHandler = std::function<void(Shell&, Window&, WindowEvent&)>;

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
struct TrayClick {
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
    bool double_click = false;
};

struct TrayMenuEntry {
    std::string id;
    std::string label;
    bool enabled = true;
};

struct TraySpec {
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
    bool has_icon = false;
    std::function<void(Shell&, std::string_view id)> on_menu;
    std::function<void(Shell&, const TrayClick&)> on_click;
};

enum class RunEvent { ExitRequested, Exit };
using RunCallback = std::function<void(Shell&, RunEvent)>;

// Called in the first instance when a second one starts (arguments and working folder unused).
using SecondInstanceHandler = std::function<void(Shell&, const std::vector<std::string>& args, const std::string& cwd)>;

class Shell {
public:
    virtual ~Shell() = default;

    // The built-in context handed to the shell at build time.
    virtual const app::AppContext& context() const = 0;

    // Registers a state object; when one of that type is present, it is kept and returned instead.
    template <typename T>
    std::shared_ptr<T> manage(std::shared_ptr<T> value) {
        std::lock_guard lock(states_mutex_);
        auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), value);
        return std::static_pointer_cast<T>(it->second);
    }
    // The registered object of that type, or null.
    template <typename T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(states_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    virtual Result<Window*> create_window(const app::WindowSettings& settings, std::optional<Theme> theme) = 0;
    // The window with this label, or null.
    virtual Window* window(std::string_view label) = 0;
    // The window with this label as the desktop draws it, which can take a new theme while it
    // runs; null when there is none. The headless shell draws nothing, so it never has one.
    virtual Window* native_window(std::string_view label) = 0;
    virtual Result<void> set_tray(TraySpec tray) = 0;
    // Whether the desktop shows the tray icon, so a hidden window can be brought back from it. A
    // shell whose tray is only the bridge's injected clicks (headless) counts it as shown.
    virtual bool tray_icon_shown() const { return true; }

    // Asks the event loop to end with this exit code (ExitRequested, then Exit).
    virtual void exit(int code) = 0;
    // Ends the event loop without an ExitRequested, as the desktop session ending does; the Exit
    // event follows and the teardown sees a session end. Repeated or late calls are harmless.
    virtual void end_session(int code) = 0;
    // Emits a window event (name, JSON payload text) to the page.
    virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
    virtual void run_on_main(std::function<void()> task) = 0;
    // The shell's own clean-up before the process ends.
    virtual void cleanup_before_exit() = 0;
    // Told once by boot when the local API listens; the headless shell announces its page there.
    virtual void api_bound(const app::SocketAddress& address) = 0;
    // The handler of the local API's /ipc/ paths, for shells whose page talks HTTP; empty otherwise.
    virtual net::HttpHandler ipc_http_handler() = 0;
    // Shows a file dialog and waits for the user's choice (any thread but the main one).
    virtual ipc::DialogChoice show_file_dialog(const ipc::FileDialog& dialog) = 0;

private:
    mutable std::mutex states_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// What the entry hands to a shell implementation before building it.
struct ShellConfig {
    std::shared_ptr<const app::AppContext> context;
    std::vector<std::string> args;
    SecondInstanceHandler on_second_instance;
    CommandHandler command_handler;
    WindowEventHandler window_event_handler;
    // Registers the entry's own state objects before any plugin starts.
    std::function<void(Shell&)> register_states;
    // The setup step: runs once, on the main thread, after the plugins; its error fails the build.
    std::function<Result<void>(const std::shared_ptr<Shell>&)> setup;
};

}  // namespace kestrune::shell

/*
 * Runs the program's window, tray icon and native file dialogs on GTK's main loop and serves
 * requests that come from other threads. Work for GTK is boxed and posted to the loop; callers
 * that need a result block on the dialog queue or on a future until the posted task has delivered
 * it. Building claims the single instance, prepares the secret and starts the theme watch before
 * the configured setup runs. The window shows a splash until the API's address is known, then
 * loads the page. Three atomic flags tell other threads whether posted work can still run.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/builtin_config.hpp"
#include "core/env_settings.hpp"
#include "core/test_seams.hpp"
#include "logging/log.hpp"
#include "shell/bridged_shell.hpp"
#include "shell/dialog_queue.hpp"
#include "shell/gtk/desktop_theme.hpp"
#include "shell/gtk/status_notifier.hpp"
#include "shell/ipc_secret.hpp"
#include "shell/link_opener.hpp"
#include "shell/single_instance.hpp"
#include "startup/boot.hpp"

namespace kestrune::shell::gtk {

namespace {

constexpr const char* kTarget = "kestrune_lib::shell::gtk";
constexpr int kIconSize = 32;
constexpr auto kPageScriptTimeout = std::chrono::seconds(20);
// The longest a waiting `show_file_dialog` goes before it looks again whether the main loop has
// ended.
constexpr auto kDialogPoll = std::chrono::milliseconds(200);

// What the window shows until the local API listens: the page's own boot splash, in both looks.
constexpr const char* kSplashHtml = R"(<!doctype html><html lang="en"><head><meta charset="utf-8">
<meta name="color-scheme" content="light dark"><title>Kestrune</title><style>
html,body{margin:0;height:100%;background:#ffffff;color:oklch(0.145 0 0)}
body{display:flex;align-items:center;justify-content:center;font:700 2.25rem system-ui,sans-serif;letter-spacing:-0.025em}
@media (prefers-color-scheme: dark){html,body{background:#050608;color:oklch(0.985 0 0)}}
</style></head><body><div role="status" aria-label="Kestrune is starting">Kestrune</div></body></html>)";

// `gtk_main` owns the default context while it runs. Before that this is false even on the main
// thread, so `on_main` queues the work and it runs once the loop starts.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Queues `task` on GTK's main loop; any thread.
void post(std::function<void()> task) {
    // GLib carries a bare pointer, so the task is moved to the heap. The destroy function frees it
    // after the run, and also if the source is removed without running. The priority is above that
    // of ordinary idle work, so redraws do not hold tasks back.
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// GDK wants channels from 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

std::string origin_of(const app::SocketAddress& address) { return fmt::format("http://{}", address.to_string()); }

}  // namespace

class GtkShell;

// The window `main`. Every member may be called from any thread: GTK work off the main thread is
// posted there (answers then report success at once, as the shell's requests do).
class GtkMainWindow final : public Window {
public:
    GtkMainWindow(GtkShell& shell, const app::WindowSettings& settings, std::optional<Theme> forced);
    ~GtkMainWindow() override;

    const std::string& label() const override { return label_; }
    // `window_` is tested inside the task and not before posting, since the window may be
    // destroyed while the task is still queued. The methods below do the same.
    Result<void> show() override { return on_main([this] { if (window_) gtk_widget_show(window_); }); }
    Result<void> hide() override { return on_main([this] { if (window_) gtk_widget_hide(window_); }); }
    Result<void> minimize() override { return on_main([this] { if (window_) gtk_window_iconify(GTK_WINDOW(window_)); }); }
    Result<void> unminimize() override { return on_main([this] { if (window_) gtk_window_deiconify(GTK_WINDOW(window_)); }); }
    Result<void> set_focus() override {
        return on_main([this] {
            // Presenting a hidden window would show it, so focus is given only to a visible one.
            if (window_ && gtk_widget_get_visible(window_)) gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
        });
    }
    Result<void> set_theme(std::optional<Theme> theme) override;
    WindowSnapshot snapshot() const override;
    std::optional<Theme> effective_theme() const override;
    Result<void> set_background_color(Rgba color) override;

    GtkWidget* widget() const { return window_; }
    WebKitWebView* view() const { return view_; }
    // Applies the forced theme (or the desktop's) to GTK's dark-variant setting. Main thread.
    void apply_variant();
    // Called from the "destroy" signal. The object lives on without its widgets, and the null
    // pointers are how other methods know that the window is gone.
    void forget_widgets() { window_ = nullptr; view_ = nullptr; }

private:
    Result<void> on_main(std::function<void()> work);

    GtkShell& shell_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkCssProvider* css_ = nullptr;
    // Written only in the constructor, so `snapshot` reads it without the lock.
    std::pair<int, int> min_size_{0, 0};
    // Guards `forced_` and `background_`. It is not recursive, so it must be released before
    // anything that calls `effective_theme`, which takes it itself.
    mutable std::mutex mutex_;
    std::optional<Theme> forced_;
    std::optional<Rgba> background_;
    // Written by the window-state handler on the main thread and read by `snapshot` on any thread.
    std::atomic<bool> minimized_flag_{false};
};

class GtkShell final : public BridgedShell {
public:
    explicit GtkShell(ShellConfig config) : config_(std::move(config)) {}
    ~GtkShell() override { events_.close(); }

    static Result<GtkStart> build(ShellConfig config);
    int run(const RunCallback& on_event);

    const app::AppContext& context() const override { return *config_.context; }
    Result<Window*> create_window(const app::WindowSettings& settings, std::optional<Theme> theme) override;
    Window* window(std::string_view label) override { return native_window(label); }
    Window* native_window(std::string_view label) override {
        // `window_` stays set after the user closes the window, so the widget is tested as well: a
        // destroyed window counts as none.
        return window_ && window_->widget() && window_->label() == label ? window_.get() : nullptr;
    }
    Result<void> set_tray(TraySpec tray) override;
    void exit(int code) override;
    void end_session(int code) override;
    Result<void> emit(std::string_view event, std::string payload_json) override {
        events_.publish(ShellEvent{std::string(event), std::move(payload_json)});
        return {};
    }
    void run_on_main(std::function<void()> task) override {
        // After the loop has ended nothing would run the task, so it is dropped without a word. A
        // caller that waits for a result needs `post_while_running`, which reports the refusal.
        if (loop_ended_.load()) return;
        post(std::move(task));
    }
    void cleanup_before_exit() override {
        events_.close();
        instance_.reset();
    }
    void api_bound(const app::SocketAddress& address) override;
    ipc::DialogChoice show_file_dialog(const ipc::FileDialog& dialog) override;

    const std::string& ipc_secret() const override { return secret_; }
    EventHub& events() override { return events_; }
    const CommandHandler& command_handler() const override { return config_.command_handler; }
    const TraySpec* tray() const override { return tray_ ? &*tray_ : nullptr; }
    bool tray_icon_shown() const override { return notifier_ && notifier_->shown(); }
    void dispatch_window_event(Window& window, WindowEvent& event) override {
        if (config_.window_event_handler) config_.window_event_handler(*this, window, event);
    }
    std::optional<bool> request_close() override;
    bool loop_running() const override { return loop_running_.load() && !exit_requested_.load(); }
    bool post_while_running(std::function<void()> task) override {
        // Refuses from the moment an exit is requested, not just once the loop has ended: a task
        // queued behind the quit might never run, and its caller would wait for an answer that
        // does not come.
        if (loop_ended_.load() || exit_requested_.load()) return false;
        post(std::move(task));
        return true;
    }
    std::optional<IpcResponse> shell_action(std::string_view action, const nlohmann::json& body) override;

    DesktopTheme* desktop_theme() const { return desktop_theme_.get(); }
    // The page's origin once the API listens; navigation stays inside it.
    bool own_page(std::string_view uri) const;
    void desktop_theme_changed(Theme theme);
    void on_first_paint();

private:
    void popup_tray_menu();

    ShellConfig config_;
    std::string secret_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<GtkMainWindow> window_;
    std::unique_ptr<DesktopTheme> desktop_theme_;
    std::optional<TraySpec> tray_;
    std::unique_ptr<StatusNotifier> notifier_;
    GtkWidget* tray_menu_ = nullptr;
    EventHub events_;
    std::string page_origin_;  // main thread
    RunCallback run_callback_;
    // `loop_running_` and `loop_ended_` are set by `run`; `exit_requested_` is set by the first
    // `exit` or `end_session` and never cleared.
    std::atomic<bool> loop_running_{false}, loop_ended_{false}, exit_requested_{false};
    std::atomic<int> exit_code_{0};
    bool first_paint_said_ = false;
};

// ---- the window ----

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    // Other decisions, such as those about responses, are left to WebKit's default by returning
    // FALSE.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    // Only a navigation within the window may stay in it. A request for a new window goes to
    // `open_link` even when it points at the program's own page, so no second window appears.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && shell->own_page(target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (auto opened = open_link(target); !opened) {
        logging::warn(kTarget, "a link outside the program's page was neither followed nor opened",
                      {{"error", opened.error().to_string()}});
    } else {
        logging::info(kTarget, "a link outside the program's page was opened in the browser");
    }
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* shell = static_cast<GtkShell*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    // The splash finishes loading as about:blank, which `own_page` accepts, so it is excluded
    // here; otherwise the splash would be logged as the first page.
    if (uri && shell->own_page(uri) && std::string_view(uri) != "about:blank") shell->on_first_paint();
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    // `data` is the window's `minimized_flag_` itself, not the window.
    auto* flag = static_cast<std::atomic<bool>*>(data);
    flag->store((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    return FALSE;
}

}  // namespace

// Has to run on the main thread, as it calls GTK directly. The "destroy" handler gets `this` and
// the window-state handler gets a member's address, so the object must outlive its widget's
// signals.
GtkMainWindow::GtkMainWindow(GtkShell& shell, const app::WindowSettings& settings, std::optional<Theme> forced)
    : shell_(shell), label_(settings.label), forced_(forced) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, settings.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(settings.width), static_cast<int>(settings.height));
    gtk_window_set_resizable(w, settings.resizable);
    gtk_window_set_decorated(w, settings.decorations);
    gtk_window_set_keep_above(w, settings.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, settings.skip_taskbar);
    // The minimum applies only when both sides are given; one alone is ignored and `min_size_`
    // stays 0 by 0.
    if (settings.min_width && settings.min_height) {
        min_size_ = {static_cast<int>(*settings.min_width), static_cast<int>(*settings.min_height)};
        GdkGeometry hints{};
        hints.min_width = min_size_.first;
        hints.min_height = min_size_.second;
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (settings.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    const auto& icon = shell.context().default_window_icon;
    GBytes* icon_bytes = g_bytes_new(icon.data(), icon.size());
    // The icon is raw RGBA with 8 bits a channel, 32 pixels a side: 128 bytes a row, 4096 in all.
    // The pixbuf holds its own reference to the bytes and the window one to the pixbuf, so both
    // are released here.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4);
    gtk_window_set_icon(w, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(icon_bytes);

    css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* web = webkit_web_view_get_settings(view_);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(web, FALSE);
#else
    webkit_settings_set_enable_developer_extras(web, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(web, FALSE);
    webkit_settings_set_enable_javascript(web, !settings.javascript_disabled);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), &shell_);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), &minimized_flag_);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<GtkMainWindow*>(data)->forget_widgets();
                     }),
                     this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), &shell_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), &shell_);
    // The page runs in the web engine's own process; one that dies leaves an empty window, so the
    // page is loaded again, as a reload would.
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                         logging::warn(kTarget, "the window's web process ended; reloading the page",
                                       {{"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended"}});
                         webkit_web_view_reload(view);
                     }),
                     nullptr);
    // Without a base address the splash counts as about:blank, which `own_page` lets through
    // before any origin is known.
    webkit_web_view_load_html(view_, kSplashHtml, nullptr);

    apply_variant();
    // `show` later shows the window widget alone and not its children, so the view of a window
    // that starts hidden is made visible now. Otherwise the window would come up empty.
    if (settings.visible) gtk_widget_show_all(window_);
    else gtk_widget_show(GTK_WIDGET(view_));
}

GtkMainWindow::~GtkMainWindow() {
    if (css_) g_object_unref(css_);
}

Result<void> GtkMainWindow::on_main(std::function<void()> work) {
    // On the main thread the work is done before this returns, so what the caller reads next
    // already shows it.
    if (on_main_thread()) work();
    else shell_.run_on_main(std::move(work));
    return {};
}

std::optional<Theme> GtkMainWindow::effective_theme() const {
    std::lock_guard lock(mutex_);
    // The forced theme wins, then the desktop's; none is returned only when neither is known, and
    // `apply_variant` then takes light.
    if (forced_) return forced_;
    if (auto* desktop = shell_.desktop_theme()) return desktop->current();
    return std::nullopt;
}

void GtkMainWindow::apply_variant() {
    const bool dark = effective_theme().value_or(Theme::Light) == Theme::Dark;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

Result<void> GtkMainWindow::set_theme(std::optional<Theme> theme) {
    {
        // The inner block ends the lock before `on_main`. On the main thread `apply_variant` runs
        // right there and locks the same mutex through `effective_theme`, which would deadlock.
        std::lock_guard lock(mutex_);
        forced_ = theme;
    }
    return on_main([this] { apply_variant(); });
}

Result<void> GtkMainWindow::set_background_color(Rgba color) {
    {
        std::lock_guard lock(mutex_);
        background_ = color;
    }
    return on_main([this, color] {
        if (!window_ || !view_) return;
        const GdkRGBA rgba = to_gdk(color);
        // The colour is set twice: on the web view, behind the page, and through CSS on the window
        // around it.
        webkit_web_view_set_background_color(view_, &rgba);
        // CSS takes colour channels from 0 to 255 but alpha from 0 to 1, so only alpha is divided:
        // an alpha of 51 is written as 0.2. The doubled braces are how fmt writes single ones.
        const std::string css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", color.r, color.g, color.b,
                                            color.a / 255.0);
        gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
    });
}

WindowSnapshot GtkMainWindow::snapshot() const {
    WindowSnapshot s;
    {
        std::lock_guard lock(mutex_);
        s.theme = forced_;
        s.background = background_;
    }
    // Asked after the block above has released the mutex, as `effective_theme` locks it again.
    s.effective_theme = effective_theme();
    s.minimized = minimized_flag_.load();
    s.min_size = min_size_;
    // Widgets may be read on the main thread only. On other threads the visible, focused, title
    // and size fields keep their defaults, so a caller must not take those for the window's real
    // state.
    if (window_ && on_main_thread()) {
        s.visible = gtk_widget_get_visible(window_);
        s.focused = s.visible && gtk_window_is_active(GTK_WINDOW(window_));
        s.title = gtk_window_get_title(GTK_WINDOW(window_));
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        s.size = std::make_pair(width, height);
    }
    return s;
}

// ---- the shell ----

namespace {

// GTK destroys the window when this returns FALSE and keeps it when it returns TRUE. The
// configured event handler decides through `prevent_close`; with no handler set the event comes
// back as it was built.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    Window* window = shell->native_window(app::kMainWindowLabel);
    if (!window) return FALSE;
    WindowEvent event{WindowEventKind::CloseRequested};
    shell->dispatch_window_event(*window, event);
    // Kept: the handler hid it. Otherwise the close goes ahead (a quit is under way).
    return event.prevent_close ? TRUE : FALSE;
}

}  // namespace

bool GtkShell::own_page(std::string_view uri) const {
    if (uri == "about:blank") return true;
    // Until `api_bound` has stored an origin, about:blank is the only page that counts as the
    // program's own.
    if (page_origin_.empty()) return false;
    if (!uri.starts_with(page_origin_)) return false;
    const auto rest = uri.substr(page_origin_.size());
    // A matching prefix is not enough. With an origin that ends in port 80, an address on port
    // 8080 starts with the same text, but what is left, "80/", begins with none of the three
    // characters and is refused.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Result<Window*> GtkShell::create_window(const app::WindowSettings& settings, std::optional<Theme> theme) {
    // One window per shell, whatever its label. `window_` is kept after the widget is destroyed,
    // so a second window is refused then too.
    if (window_) return fail(core::ShellError{fmt::format("a window with label `{}` already exists", settings.label)});
    window_ = std::make_unique<GtkMainWindow>(*this, settings, theme);
    return window_.get();
}

void GtkShell::desktop_theme_changed(Theme theme) {
    if (!window_ || !window_->widget()) return;
    // `DesktopTheme` stores the new theme before it calls back, so the variant computed here
    // already uses it.
    window_->apply_variant();
    // A forced theme does not move with the desktop, so the window's look did not change.
    if (window_->snapshot().theme) return;
    WindowEvent event{WindowEventKind::ThemeChanged, theme};
    dispatch_window_event(*window_, event);
}

void GtkShell::on_first_paint() {
    // Later loads, such as the reload after a web process ended, are not logged again.
    if (first_paint_said_) return;
    first_paint_said_ = true;
    std::vector<logging::Field> fields;
    if (auto elapsed = startup::elapsed_since_start_ms()) fields.push_back({"elapsed_ms", *elapsed});
    logging::emit_fields(logging::Level::Info, kTarget, "window page loaded", fields);
}

Result<void> GtkShell::set_tray(TraySpec tray) {
    // Stored before the notifier starts, since the callbacks look the specification up in `tray_`
    // when they fire. If the start fails it stays, so `tray()` gives a specification while
    // `tray_icon_shown()` is false.
    tray_ = std::move(tray);
    StatusNotifier::Callbacks callbacks;
    callbacks.on_click = [this](const TrayClick& click) {
        if (tray_ && tray_->on_click) tray_->on_click(*this, click);
    };
    callbacks.on_menu = [this](std::string_view id) {
        if (tray_ && tray_->on_menu) tray_->on_menu(*this, id);
    };
    callbacks.on_context_menu = [this] { popup_tray_menu(); };
    const auto& icon = context().default_window_icon;
    auto started = StatusNotifier::start(*tray_, icon, kIconSize, std::move(callbacks));
    if (!started) return std::unexpected(started.error());
    notifier_ = std::move(*started);
    return {};
}

void GtkShell::popup_tray_menu() {
    if (!tray_) return;
    // The menu is built on the first request and reused afterwards.
    if (!tray_menu_) {
        tray_menu_ = gtk_menu_new();
        // A new menu has a floating reference and no parent to take it, so the shell takes it to
        // keep the menu between popups.
        g_object_ref_sink(tray_menu_);
        for (const auto& entry : tray_->menu) {
            GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
            gtk_widget_set_sensitive(item, entry.enabled);
            // The item gets its own copy of the id, freed together with the item, so the handler
            // does not depend on the entry it came from.
            g_object_set_data_full(G_OBJECT(item), "kestrune-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer data) {
                                 auto* self = static_cast<GtkShell*>(data);
                                 const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), "kestrune-id"));
                                 if (id && self->tray() && self->tray()->on_menu) self->tray()->on_menu(*self, id);
                             }),
                             this);
            gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), item);
        }
        gtk_widget_show_all(tray_menu_);
    }
    gtk_menu_popup_at_pointer(GTK_MENU(tray_menu_), nullptr);
}

void GtkShell::exit(int code) {
    // The first request wins, whether it came through here or `end_session`: after `exit(0)` a
    // later `exit(3)` changes nothing and `run` returns 0.
    if (exit_requested_.exchange(true) || loop_ended_.load()) return;
    exit_code_.store(code);
    // Posted directly, because `post_while_running` refuses now that the flag is set. The callback
    // hears of the exit while the loop still runs, and only then is the loop told to quit.
    post([this] {
        if (run_callback_) run_callback_(*this, RunEvent::ExitRequested);
        gtk_main_quit();
    });
}

// As `exit`, but without the `ExitRequested` event; the callback still gets `Exit` when `run`
// finishes.
void GtkShell::end_session(int code) {
    if (exit_requested_.exchange(true) || loop_ended_.load()) return;
    exit_code_.store(code);
    post([] { gtk_main_quit(); });
}

// Main thread only. Returns none when there is no window, true when the window was kept and false
// when the close destroyed it.
std::optional<bool> GtkShell::request_close() {
    if (!native_window(app::kMainWindowLabel)) return std::nullopt;
    // As the desktop's close button does: the window is asked, and a close that goes ahead destroys it.
    GtkWidget* widget = window_->widget();
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // Freeing the event releases its window, so the event needs a reference of its own.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->any.send_event = TRUE;
    // Runs `on_delete` before it returns. If the close goes ahead, GTK destroys the window and
    // `forget_widgets` clears the pointers, which the test at the end relies on.
    gtk_main_do_event(event);
    gdk_event_free(event);
    // Kept when the window survived the close.
    return native_window(app::kMainWindowLabel) != nullptr;
}

void GtkShell::api_bound(const app::SocketAddress& address) {
    // Made into a string on the calling thread, since the reference to `address` need not last
    // until the task runs.
    const std::string origin = origin_of(address);
    post([this, origin] {
        // Only the first address counts; a later call does not reload the page.
        if (!page_origin_.empty()) return;
        // Set before the load below, because `on_decide_policy` asks `own_page` about that very
        // navigation and would otherwise turn it away from the window.
        page_origin_ = origin;
        logging::info(kTarget, "window opens the program's page", {{"url", origin + "/"}, {"ipc_secret_file", kIpcTokenDisplayPath}});
        if (window_ && window_->view()) {
            // The secret travels in the fragment, which the page takes out of its address at once.
            const std::string uri = fmt::format("{}/#ipc={}", origin, secret_);
            webkit_web_view_load_uri(window_->view(), uri.c_str());
        }
    });
}

// ---- native dialogs ----

namespace {

struct NativeDialog {
    GtkFileChooserNative* chooser = nullptr;
};

ipc::DialogChoice choice_of(GtkFileChooser* chooser) {
    GFile* file = gtk_file_chooser_get_file(chooser);
    // The same default choice is sent for any response other than accept.
    if (!file) return {};
    ipc::DialogChoice choice;
    // GIO gives no path for a place outside the file system, such as some network locations; its
    // URI is reported instead, under a different kind.
    if (gchar* path = g_file_get_path(file)) {
        choice = {ipc::DialogChoice::Kind::Path, path};
        g_free(path);
    } else {
        gchar* uri = g_file_get_uri(file);
        choice = {ipc::DialogChoice::Kind::OtherLocation, uri ? uri : ""};
        g_free(uri);
    }
    g_object_unref(file);
    return choice;
}

}  // namespace

// Blocks until there is an answer or the loop has ended, so it must not be called on the main
// thread: the chooser is created by a task that thread has to run. The answer comes through the
// queue under this dialog's id, either from the chooser's response or from another caller of the
// queue.
ipc::DialogChoice GtkShell::show_file_dialog(const ipc::FileDialog& dialog) {
    auto queue = dialog_queue(*this);
    const std::uint64_t id = queue->open(dialog);
    auto native = std::make_shared<NativeDialog>();
    // Everything is captured by value, since the wait below can end with the loop while this task
    // is still queued.
    post([this, queue, id, native, dialog] {
        const bool save = dialog.kind == ipc::DialogKind::Save;
        // No title, starting folder or owner window: the desktop's defaults.
        native->chooser = gtk_file_chooser_native_new(nullptr, nullptr,
                                                      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                      nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native->chooser);
        if (save) {
            gtk_file_chooser_set_current_name(chooser, dialog.file_name.c_str());
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, dialog.filter_name.c_str());
            // An extension "csv" becomes the pattern "*.csv".
            for (const auto& extension : dialog.extensions) gtk_file_filter_add_pattern(filter, fmt::format("*.{}", extension).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
            gtk_file_chooser_set_filter(chooser, filter);
        }
        // Handed to the signal as a heap object, which GLib deletes with the connection. Its share
        // of the queue keeps that alive for a late response.
        struct Answer {
            std::shared_ptr<DialogQueue> queue;
            std::uint64_t id;
        };
        g_signal_connect_data(native->chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                                  auto* answer = static_cast<Answer*>(data);
                                  ipc::DialogChoice choice;
                                  if (response == GTK_RESPONSE_ACCEPT) choice = choice_of(GTK_FILE_CHOOSER(d));
                                  (void)answer->queue->answer(answer->id, std::move(choice));
                              }),
                              new Answer{queue, id},
                              [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags{});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native->chooser));
        std::vector<logging::Field> fields{{"dialog", id}, {"kind", save ? "save" : "folder"}};
        if (save) {
            // The name and filter are read back from the chooser, so the log tells what it took
            // over and not what it was asked for.
            gchar* name = gtk_file_chooser_get_current_name(chooser);
            fields.push_back({"current_name", name ? name : ""});
            g_free(name);
            GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
            const char* filter_name = filter ? gtk_file_filter_get_name(filter) : nullptr;
            fields.push_back({"filter", filter_name ? filter_name : ""});
        }
        logging::emit_fields(logging::Level::Info, kTarget, "native file dialog shown", fields);
    });
    while (!queue->await_answer(id, kDialogPoll)) {
        if (loop_ended_.load()) break;
    }
    // Closed before the chooser is destroyed, so a response that arrives in between names a closed
    // dialog and is refused.
    auto choice = queue->close(id);
    // The chooser belongs to the main thread, so it is taken down there. Destroying a native
    // dialog does not release the reference its creation returned, hence the separate unref.
    run_on_main([native] {
        if (!native->chooser) return;
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native->chooser));
        g_object_unref(native->chooser);
        native->chooser = nullptr;
    });
    return choice;
}

// ---- bridge actions of this shell ----

std::optional<IpcResponse> GtkShell::shell_action(std::string_view action, const nlohmann::json& body) {
    // None tells the caller that this shell has no such action.
    if (action != "page_script") return std::nullopt;
    // Needs both a build with the test seams and the setting at exactly "1"; otherwise the action
    // answers as an unknown one does.
    if (!core::test_seams_built() || core::env_text(kTestHooksSetting).value_or("") != "1") return std::nullopt;
    if (!body.is_object() || !body.contains("script") || !body["script"].is_string()) {
        return IpcResponse{400, "text/plain; charset=utf-8", "page_script needs a string `script`"};
    }
    // Shared between the waiting thread and the script's callback: the wait may time out first,
    // and the late callback must still find a promise to fill. As the thread blocks for up to 20
    // seconds while the main loop does the work, this must not be called on the main thread.
    auto answer = std::make_shared<std::promise<IpcResponse>>();
    auto future = answer->get_future();
    const bool posted = post_while_running([this, answer, script = body["script"].get<std::string>()] {
        if (!window_ || !window_->view()) {
            answer->set_value({400, "text/plain; charset=utf-8", "no window `main`"});
            return;
        }
        // The C callback takes one bare pointer, so a copy of the shared pointer travels on the
        // heap.
        auto* held = new std::shared_ptr<std::promise<IpcResponse>>(answer);
        webkit_web_view_call_async_javascript_function(
            window_->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes the copy back at once, so each return below frees it.
                std::unique_ptr<std::shared_ptr<std::promise<IpcResponse>>> promise(
                    static_cast<std::shared_ptr<std::promise<IpcResponse>>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    (*promise)->set_value({400, "text/plain; charset=utf-8", error ? error->message : "the script failed"});
                    if (error) g_error_free(error);
                    return;
                }
                std::string json = "null";
                // Undefined has no JSON form, so a script that returns nothing answers "null", as
                // one that returns null does; one that returns 42 answers "42".
                if (!jsc_value_is_undefined(value)) {
                    if (gchar* text = jsc_value_to_json(value, 0)) {
                        json = text;
                        g_free(text);
                    }
                }
                g_object_unref(value);
                (*promise)->set_value({200, "application/json", std::move(json)});
            },
            held);
    });
    // No task was queued here, so waiting would only run into the timeout.
    if (!posted) return IpcResponse{503, "text/plain; charset=utf-8", "the shell is exiting"};
    if (future.wait_for(kPageScriptTimeout) != std::future_status::ready) {
        return IpcResponse{504, "text/plain; charset=utf-8", "the page did not answer the script in time"};
    }
    return future.get();
}

// ---- build and run ----

Result<GtkStart> GtkShell::build(ShellConfig config) {
    auto shell = std::make_shared<GtkShell>(std::move(config));
    if (shell->config_.register_states) shell->config_.register_states(*shell);
    auto claimed = claim_for_shell(shell, shell->config_);
    if (!claimed) return std::unexpected(claimed.error());
    // Another instance has taken over this start: there is no shell to run, and the second field
    // tells the caller so. This returns before the secret, the theme watch and the setup.
    if ((*claimed)->role() == SingleInstance::Role::HandedOver) return GtkStart{nullptr, true};
    shell->instance_ = std::move(*claimed);

    auto secret = prepare_ipc_secret();
    if (!secret) return std::unexpected(secret.error());
    shell->secret_ = std::move(*secret);

    // A plain pointer, because the shell owns the theme watch and the watch owns this callback: a
    // shared pointer in it would keep the shell alive forever.
    GtkShell* raw = shell.get();
    // Started before the setup, so a window created there finds the desktop's theme, and before
    // any window changes the GTK preference that the watch may read.
    shell->desktop_theme_ = DesktopTheme::start([raw](Theme theme) { raw->desktop_theme_changed(theme); });
    if (shell->config_.setup) {
        if (auto ok = shell->config_.setup(shell); !ok) return std::unexpected(ok.error());
    }
    return GtkStart{shell, false};
}

int GtkShell::run(const RunCallback& on_event) {
    // Kept for the task that `exit` posts, which runs inside `gtk_main`.
    run_callback_ = on_event;
    loop_running_.store(true);
    gtk_main();
    // Set before the last callback, so tasks handed to `run_on_main` from there are dropped, and
    // threads waiting in `show_file_dialog` give up at their next poll.
    loop_ended_.store(true);
    loop_running_.store(false);
    if (on_event) on_event(*this, RunEvent::Exit);
    return exit_code_.load();
}

// Reports a missing display as false, where `gtk_init` would end the program.
bool open_display() { return gtk_init_check(nullptr, nullptr); }

Result<GtkStart> build_gtk_shell(ShellConfig config) { return GtkShell::build(std::move(config)); }

// The cast is unchecked: `shell` must be one that `build_gtk_shell` returned.
int run_gtk_shell(Shell& shell, const RunCallback& on_event) { return static_cast<GtkShell&>(shell).run(on_event); }

}  // namespace kestrune::shell::gtk

// C linkage keeps the symbol's name unmangled, so it can be looked up by name. The table is
// static, so the pointer stays valid for as long as this code is loaded.
extern "C" const kestrune::shell::gtk::WindowShellEntry* kestrune_window_shell_entry() {
    namespace gtk = kestrune::shell::gtk;
    static constexpr gtk::WindowShellEntry kEntry{gtk::open_display, gtk::build_gtk_shell, gtk::run_gtk_shell};
    return &kEntry;
}

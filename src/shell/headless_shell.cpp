/*
 * Runs the shell without a native window: a task queue on the main thread, a window that is just a
 * set of flags, and the signal handling that can end the loop. `build` sets the parts up in a
 * fixed order, `run` then works off the queue, and other threads hand in work through
 * `run_on_main` or `post_while_running`. The queue, the exit code and the loop flags share
 * `loop_mutex_`, which is released while a task runs. A watcher thread turns exit signals into
 * calls of `exit` or `end_session`.
 */
#include "shell/headless_shell.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "shell/dialog_queue.hpp"

namespace kestrune::shell {

namespace {
constexpr const char* kTarget = "kestrune_lib::platform::shell";
}  // namespace

std::string_view theme_name(Theme theme) { return theme == Theme::Dark ? "dark" : "light"; }

// The match is exact and case-sensitive: "Dark" or an empty text gives no theme.
std::optional<Theme> parse_theme(std::string_view text) {
    if (text == "light") return Theme::Light;
    if (text == "dark") return Theme::Dark;
    return std::nullopt;
}

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

// State changes and the snapshot take the window's own mutex, so a reader on another thread gets a
// copy that fits together. The label is set once at construction and needs no lock.
class HeadlessShell::HeadlessWindow final : public Window {
public:
    HeadlessWindow(std::string label, bool visible, std::optional<Theme> theme) : label_(std::move(label)) {
        state_.visible = visible;
        state_.focused = visible;
        state_.theme = theme;
    }
    const std::string& label() const override { return label_; }
    Result<void> show() override { std::lock_guard l(m_); state_.visible = true; return {}; }
    // Hiding drops the focus and `show` does not bring it back: after hide and show the window is
    // visible but unfocused until `set_focus` is called.
    Result<void> hide() override { std::lock_guard l(m_); state_.visible = false; state_.focused = false; return {}; }
    Result<void> minimize() override { std::lock_guard l(m_); state_.minimized = true; state_.focused = false; return {}; }
    Result<void> unminimize() override { std::lock_guard l(m_); state_.minimized = false; return {}; }
    Result<void> set_focus() override {
        std::lock_guard l(m_);
        // Focusing a hidden window changes nothing, yet still counts as success.
        if (state_.visible) state_.focused = true;
        return {};
    }
    Result<void> set_theme(std::optional<Theme> theme) override { std::lock_guard l(m_); state_.theme = theme; return {}; }
    WindowSnapshot snapshot() const override { std::lock_guard l(m_); return state_; }

private:
    std::string label_;
    mutable std::mutex m_;
    WindowSnapshot state_;
};

HeadlessShell::HeadlessShell(ShellConfig config) : config_(std::move(config)) {}

// `cleanup_before_exit` closes the hub as well, so `close` has to bear being called twice.
HeadlessShell::~HeadlessShell() { events_.close(); }

Result<HeadlessShell::Built> HeadlessShell::build(ShellConfig config) {
    auto shell = std::make_shared<HeadlessShell>(std::move(config));
    // Runs before the instance claim, so a launch that ends up handed over has been through this
    // callback too.
    if (shell->config_.register_states) shell->config_.register_states(*shell);

    // The single-instance facility comes first, as the first plugin: a later launch must not touch
    // the running instance's files.
    auto claimed = claim_for_shell(shell, shell->config_);
    if (!claimed) return std::unexpected(claimed.error());
    // Returning here leaves the secret unprepared and the setup step unrun, so the running
    // instance keeps its own.
    if ((*claimed)->role() == SingleInstance::Role::HandedOver) return Built{nullptr, true};
    shell->instance_ = std::move(*claimed);

    auto secret = prepare_ipc_secret();
    if (!secret) return std::unexpected(secret.error());
    shell->secret_ = std::move(*secret);

    // The loop does not run yet: tasks posted during setup wait in the queue until `run` starts.
    if (shell->config_.setup) {
        if (auto ok = shell->config_.setup(shell); !ok) return std::unexpected(ok.error());
    }
    return Built{shell, false};
}

int HeadlessShell::run(const RunCallback& on_event) {
    {
        std::lock_guard lock(loop_mutex_);
        loop_running_ = true;
        run_callback_ = on_event;
    }
    int code = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(loop_mutex_);
            // An exit code ends the wait but not the loop: with a code set and two tasks queued,
            // both tasks run first and the loop ends when the queue is empty.
            loop_wake_.wait(lock, [&] { return !tasks_.empty() || exit_code_.has_value(); });
            if (tasks_.empty()) {
                code = *exit_code_;
                loop_running_ = false;
                // Set under the same lock that saw the queue empty, so a task is either queued in
                // time to run or refused.
                loop_ended_ = true;
                break;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // The lock is free here, so a task may post further tasks or call `exit` without blocking
        // itself.
        task();
    }
    // The loop has ended by now, so tasks posted from this callback are dropped.
    if (on_event) on_event(*this, RunEvent::Exit);
    return code;
}

void HeadlessShell::exit(int code) {
    // ExitRequested runs on the main thread before the loop ends; the exit itself is not preventable.
    auto self = std::static_pointer_cast<HeadlessShell>(shared_from_this());
    bool first = false;
    {
        std::lock_guard lock(loop_mutex_);
        if (!exit_code_ && !loop_ended_) {
            first = true;
            tasks_.push_back([self, code] {
                RunCallback callback;
                {
                    std::lock_guard inner(self->loop_mutex_);
                    // The callback is copied under the lock and called outside it, because it may
                    // itself post tasks and those calls take `loop_mutex_`.
                    callback = self->run_callback_;
                }
                // The exit code is still unset while this runs, so the callback can still use
                // `post_while_running`.
                if (callback) callback(*self, RunEvent::ExitRequested);
                std::lock_guard inner(self->loop_mutex_);
                self->exit_code_ = code;
            });
        }
    }
    if (first) loop_wake_.notify_all();
}

void HeadlessShell::end_session(int code) {
    {
        std::lock_guard lock(loop_mutex_);
        // The code is set directly, without an ExitRequested event from this path; tasks already
        // queued still run before the loop stops.
        if (exit_code_ || loop_ended_) return;
        exit_code_ = code;
    }
    loop_wake_.notify_all();
}

void HeadlessShell::run_on_main(std::function<void()> task) {
    {
        std::lock_guard lock(loop_mutex_);
        // A task that comes after the loop ended is dropped silently. One that comes after the
        // exit code is set but before the loop ends still runs.
        if (loop_ended_) return;
        tasks_.push_back(std::move(task));
    }
    loop_wake_.notify_all();
}

bool HeadlessShell::post_while_running(std::function<void()> task) {
    {
        std::lock_guard lock(loop_mutex_);
        // Stricter than `run_on_main`: it refuses as soon as an exit code is set, so a caller that
        // would wait for the task learns that at once. Before `run` starts, tasks are accepted.
        if (loop_ended_ || exit_code_) return false;
        tasks_.push_back(std::move(task));
    }
    loop_wake_.notify_all();
    return true;
}

bool HeadlessShell::loop_running() const {
    std::lock_guard lock(loop_mutex_);
    // Turns false once the exit code is set, even while the remaining tasks are still being worked
    // off.
    return loop_running_ && !exit_code_;
}

Result<Window*> HeadlessShell::create_window(const app::WindowSettings& settings, std::optional<Theme> theme) {
    if (main_window_) return fail(core::ShellError{fmt::format("a window with label `{}` already exists", settings.label)});
    main_window_ = std::make_unique<HeadlessWindow>(settings.label, settings.visible, theme);
    return main_window_.get();
}

Window* HeadlessShell::window(std::string_view label) {
    if (main_window_ && main_window_->label() == label) return main_window_.get();
    return nullptr;
}

Result<void> HeadlessShell::set_tray(TraySpec tray) {
    tray_ = std::move(tray);
    return {};
}

Result<void> HeadlessShell::emit(std::string_view event, std::string payload_json) {
    events_.publish(ShellEvent{std::string(event), std::move(payload_json)});
    return {};
}

void HeadlessShell::cleanup_before_exit() {
    events_.close();
    // The claim is released here and not left to the destructor, since other owners of the
    // shared_ptr can keep the shell alive longer.
    instance_.reset();
}

void HeadlessShell::api_bound(const app::SocketAddress& address) {
    {
        std::lock_guard lock(loop_mutex_);
        // Just the first call announces the page. The flag changes under the lock, while logging
        // and printing happen outside it.
        if (page_announced_) return;
        page_announced_ = true;
    }
    // The secret never goes into the log; whoever may read the token file may open the page.
    const std::string page = fmt::format("http://{}/", address.to_string());
    logging::info(kTarget, "desktop page address", {{"url", page}, {"ipc_secret_file", kIpcTokenDisplayPath}});
    // With output sent to a file or a pipe the secret is not printed. It sits in the URL fragment,
    // which browsers do not send to the server.
    if (::isatty(STDOUT_FILENO) == 1) {
        logging::write_to_stdout(fmt::format("{}#ipc={}\n", page, secret_));
    }
}

void HeadlessShell::dispatch_window_event(Window& window, WindowEvent& event) {
    if (config_.window_event_handler) config_.window_event_handler(*this, window, event);
}

// Gives nothing without a window, true when the handler prevented the close, and false when the
// window was hidden. The handler answers by changing the event it gets by reference.
std::optional<bool> HeadlessShell::request_close() {
    Window* w = window(app::kMainWindowLabel);
    if (!w) return std::nullopt;
    WindowEvent event{WindowEventKind::CloseRequested};
    dispatch_window_event(*w, event);
    if (!event.prevent_close) (void)w->hide();
    return event.prevent_close;
}

ipc::DialogChoice HeadlessShell::show_file_dialog(const ipc::FileDialog& dialog) {
    return show_headless_dialog(*this, dialog, headless_dialog_timeout());
}

namespace {
// Used both to block the signals and to wait for them: `sigwait` needs its signals blocked. The
// handler loop in `block_exit_signals` must name the same ones.
sigset_t exit_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "unknown";
    }
}
}  // namespace

// Libraries may start threads before `main` (the web engine's allocator does), and those never
// block the exit signals; the kernel hands a process-wide signal to such a thread, whose default
// action would end the process at once. The handler passes the signal on to the watcher thread,
// where `sigwait` takes it as if it had been sent there; one that comes before the watcher runs
// is kept for it.
namespace {
std::atomic<pid_t> g_watcher_tid{0};
std::atomic<int> g_early_signal{0};

// Runs in signal context, so it keeps to atomics and one raw system call. errno is restored
// because the interrupted code may be about to read it.
void forward_exit_signal(int signal_number) {
    const int saved = errno;
    // Aims at one thread; a signal sent to the whole process could land on an unblocked thread
    // again and come back here.
    if (const pid_t tid = g_watcher_tid.load()) ::syscall(SYS_tgkill, ::getpid(), tid, signal_number);
    else g_early_signal.store(signal_number);
    errno = saved;
}
}  // namespace

void block_exit_signals() {
    const sigset_t set = exit_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action {};
    action.sa_handler = forward_exit_signal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    // Writing to a closed socket or pipe then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// The thread is detached and holds a weak pointer, so it does not keep the shell alive.
void watch_exit_signals(std::weak_ptr<Shell> shell) {
    std::thread([shell] {
        pthread_setname_np(pthread_self(), "kestrune-signal");
        const sigset_t set = exit_signal_set();
        // The thread id is published before the early signal is fetched. The other way round, a
        // signal arriving between the two steps would be stored after its last read.
        g_watcher_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
        int signal_number = g_early_signal.exchange(0);
        // A stored early signal is handled first without calling `sigwait`; zero stands for none,
        // which is why the variable is reset on both ways through the loop.
        while (signal_number != 0 || sigwait(&set, &signal_number) == 0) {
            logging::info(kTarget, "exit signal received", {{"signal", signal_name(signal_number)}});
            auto s = shell.lock();
            if (!s) {
                signal_number = 0;
                continue;
            }
            if (signal_number == SIGINT) s->exit(0);
            else s->end_session(0);
            signal_number = 0;
        }
    }).detach();
}

}  // namespace kestrune::shell

// The headless window shell: no window on screen, the page reaches the program over the local
// API's /ipc routes (platform/shell/ipc_bridge.hpp).
//
// `build` claims the single instance (a later launch hands over and is told to end with code 0;
// it fails when the running copy does not take the launch), writes the per-start IPC secret to
// ~/.kestrune/ipc.token (0600), then runs the setup step.
// Once the local API listens, `api_bound` logs the page address without the secret and, when
// standard output is a terminal, prints the full address with the secret there.
// `run` owns the calling (main) thread until an exit request: tasks posted with `run_on_main`,
// the bridge's desktop commands and its shell actions run there one at a time. The window `main` is a model of the real
// one (visible, minimised, focused, theme) so that tray, close and reveal logic behave alike.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/bridged_shell.hpp"
#include "shell/event_hub.hpp"
#include "shell/ipc_secret.hpp"
#include "shell/single_instance.hpp"

namespace kestrune::shell {

class HeadlessShell final : public BridgedShell {
public:
    struct Built {
        std::shared_ptr<HeadlessShell> shell;  // null when the launch was handed over
        bool handed_over = false;
    };

    // Fails with the first error of the instance claim, the secret file or the setup step.
    static Result<Built> build(ShellConfig config);

    // Runs the event loop on the calling thread until an exit request; returns the exit code.
    int run(const RunCallback& on_event);

    const app::AppContext& context() const override { return *config_.context; }
    Result<Window*> create_window(const app::WindowSettings& settings, std::optional<Theme> theme) override;
    Window* window(std::string_view label) override;
    Window* native_window(std::string_view) override { return nullptr; }
    Result<void> set_tray(TraySpec tray) override;
    void exit(int code) override;
    void end_session(int code) override;
    Result<void> emit(std::string_view event, std::string payload_json) override;
    void run_on_main(std::function<void()> task) override;
    void cleanup_before_exit() override;
    void api_bound(const app::SocketAddress& address) override;
    // The page draws the dialog and answers it through the bridge (shell/dialog_queue.hpp).
    ipc::DialogChoice show_file_dialog(const ipc::FileDialog& dialog) override;

    const std::string& ipc_secret() const override { return secret_; }
    EventHub& events() override { return events_; }
    const CommandHandler& command_handler() const override { return config_.command_handler; }
    const TraySpec* tray() const override { return tray_ ? &*tray_ : nullptr; }
    void dispatch_window_event(Window& window, WindowEvent& event) override;
    // The model window survives a close that goes ahead: it is hidden, as the desktop would.
    std::optional<bool> request_close() override;
    bool loop_running() const override;
    bool post_while_running(std::function<void()> task) override;

    explicit HeadlessShell(ShellConfig config);
    ~HeadlessShell() override;

private:
    class HeadlessWindow;

    ShellConfig config_;
    std::string secret_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<HeadlessWindow> main_window_;
    std::optional<TraySpec> tray_;
    EventHub events_;

    mutable std::mutex loop_mutex_;
    std::condition_variable loop_wake_;
    std::deque<std::function<void()>> tasks_;
    std::optional<int> exit_code_;
    RunCallback run_callback_;
    bool loop_running_ = false;
    bool loop_ended_ = false;
    bool page_announced_ = false;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and every thread it starts afterwards),
// so that only `watch_exit_signals` sees them. Call first thing in `main`.
void block_exit_signals();
// Starts a thread that turns SIGINT into `shell.exit(0)` (a requested quit) and SIGTERM or SIGHUP
// into `shell.end_session(0)`: on Linux those are what the end of the user's session sends.
void watch_exit_signals(std::weak_ptr<Shell> shell);

}  // namespace kestrune::shell

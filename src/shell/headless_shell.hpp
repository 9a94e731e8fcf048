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

#include "shell/event_hub.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace kestrune::shell {

inline constexpr const char* kIpcTokenFileName = "ipc.token";

class HeadlessShell final : public Shell, public std::enable_shared_from_this<HeadlessShell> {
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
    net::HttpHandler ipc_http_handler() override;  // platform/shell/ipc_http.cpp

    // Runs `work` on the main thread and waits for its value; none when the loop has ended or did
    // not get to it within the timeout. The queued task owns `work` and shares the result's state
    // with the caller, so a task that runs after the caller stopped waiting touches nothing of its.
    template <typename T>
    std::optional<T> call_on_main(std::function<T()> work, std::chrono::milliseconds timeout) {
        auto result = std::make_shared<std::promise<T>>();
        auto answer = result->get_future();
        if (!post_while_running([work = std::move(work), result] { result->set_value(work()); })) return std::nullopt;
        if (answer.wait_for(timeout) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

    const std::string& ipc_secret() const { return secret_; }
    EventHub& events() { return events_; }
    const CommandHandler& command_handler() const { return config_.command_handler; }
    // The tray as registered by setup (null before).
    const TraySpec* tray() const { return tray_ ? &*tray_ : nullptr; }
    // Delivers a window event to the handler as the real shell would (main thread only).
    void dispatch_window_event(Window& window, WindowEvent& event);
    bool loop_running() const;

    explicit HeadlessShell(ShellConfig config);
    ~HeadlessShell() override;

private:
    class HeadlessWindow;

    // Queues a task unless an exit is under way or the loop has ended.
    bool post_while_running(std::function<void()> task);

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

// A shell whose page reaches the program over the /ipc bridge of the local API (ipc_bridge.hpp):
// the headless shell, whose page a browser opens, and the GTK shell, whose window's webview opens
// the same page from the same origin. What the bridge needs of either: the per-start secret, the
// window-event hub, the desktop-command handler, the tray as registered, and a way onto the main
// thread while the event loop runs.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "shell/event_hub.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/shell.hpp"

namespace kestrune::shell {

class BridgedShell : public Shell, public std::enable_shared_from_this<BridgedShell> {
public:
    virtual const std::string& ipc_secret() const = 0;
    virtual EventHub& events() = 0;
    virtual const CommandHandler& command_handler() const = 0;
    // The tray as registered by setup (null before).
    virtual const TraySpec* tray() const = 0;
    // Delivers a window event to the handler as the desktop would (main thread only).
    virtual void dispatch_window_event(Window& window, WindowEvent& event) = 0;
    // A close of the window `main` as the desktop asks for it; whether the handler kept the window
    // (main thread only; false when there is no such window).
    virtual std::optional<bool> request_close() = 0;
    virtual bool loop_running() const = 0;
    // A bridge action of this shell's own (main thread not guaranteed); none for one it lacks.
    virtual std::optional<IpcResponse> shell_action(std::string_view, const nlohmann::json&) { return std::nullopt; }
    // Queues a task on the main thread unless an exit is under way or the loop has ended.
    virtual bool post_while_running(std::function<void()> task) = 0;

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

    net::HttpHandler ipc_http_handler() override;  // shell/ipc_http.cpp
};

}  // namespace kestrune::shell

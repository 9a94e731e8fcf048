// The running instance's side of the hand-over: a Unix socket that later starts connect to.
//
// Each later start sends one line (`launch_message`) and gets "ok\n" back; `on_launch` then runs on
// the listener thread with the start's arguments and working folder. Clients are served side by
// side from one thread: each has `kClientTimeout` to send its line and at most `kMaxClients` wait
// at once (a newcomer pushes out the oldest), so silent connections never keep a real start waiting.
// A connection that ends or times out before a whole line is dropped without calling `on_launch`.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::shell {

inline constexpr std::string_view kHandOverAck = "ok\n";
inline constexpr std::size_t kMaxLaunchMessageBytes = 64 * 1024;

// One JSON line: {"args":[...],"cwd":"..."}.
std::string launch_message(const std::vector<std::string>& args, const std::string& cwd);

class HandOverListener {
public:
    using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

    static constexpr std::chrono::milliseconds kClientTimeout{1000};
    static constexpr std::size_t kMaxClients = 32;

    // Binds `socket_path` (owner-only; a stale file there is replaced) and starts the listener
    // thread. The caller must hold the instance lock, which makes any file at that path stale.
    static Result<std::unique_ptr<HandOverListener>> start(const std::filesystem::path& socket_path, Callback on_launch);

    // Stops the thread and removes the socket file.
    ~HandOverListener();
    HandOverListener(const HandOverListener&) = delete;
    HandOverListener& operator=(const HandOverListener&) = delete;

private:
    struct Impl;
    explicit HandOverListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::shell

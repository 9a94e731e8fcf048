// One running instance per user: a lock file held with flock plus a Unix socket.
//
// The first process takes an exclusive, non-blocking flock on "<id>-sim.lock" and listens on
// "<id>-sic.sock" in the same folder ($XDG_RUNTIME_DIR, else ~/.kestrune). A later process that
// finds the lock taken connects to the socket, sends its arguments and working folder as one JSON
// line and, once the first process acknowledges, is told to end with code 0. When the socket
// cannot be reached (the first process is gone or hung) the later process starts on its own.
// The lock is released by the kernel when the holder ends, so a crash never leaves it stuck.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::shell {

// The folder holding the lock and the socket: $XDG_RUNTIME_DIR, else ~/.kestrune (created 0700).
Result<std::filesystem::path> single_instance_dir();

class SingleInstance {
public:
    using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

    enum class Role { Primary, HandedOver, Standalone };

    // Claims the instance or hands the launch over. `on_second` runs on the listener thread of a
    // primary for every later launch. Fails only when the folder or the lock file cannot be made.
    static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& dir, std::string_view identifier,
                                                         const std::vector<std::string>& args, const std::string& cwd,
                                                         Callback on_second);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }

private:
    struct Impl;
    explicit SingleInstance(Role role);
    Role role_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::shell

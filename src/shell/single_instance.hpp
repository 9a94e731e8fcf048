// One running instance per user: a lock file held with flock plus a Unix socket.
//
// The first process takes an exclusive, non-blocking flock on "<id>-sim.lock" and listens on
// "<id>-sic.sock" in the same folder ($XDG_RUNTIME_DIR, else ~/.kestrune) through a
// `HandOverListener`. A later process that finds the lock taken connects to the socket, sends its
// arguments and working folder as one JSON line and, once the first process acknowledges, is told
// to end with code 0. While the lock is held no second copy ever runs: a later process that cannot
// hand over within `kHandOverWait` (the holder is hung, or still starting and never listens) fails
// with an error naming the lock and the socket. The kernel releases the lock when its holder
// ends, so a crash never leaves it stuck; a holder that ends during the wait lets the later
// process become the instance.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::shell {

class HandOverListener;
class Shell;
struct ShellConfig;

// How long a later start keeps trying to reach the running one: `kHandOverWaitVariable` when set
// to a whole number of milliseconds from 1 to 60000, else `kHandOverWait`.
inline constexpr std::chrono::milliseconds kHandOverWait{5000};
inline constexpr std::string_view kHandOverWaitVariable = "KESTRUNE_HANDOVER_WAIT_MS";
std::chrono::milliseconds hand_over_wait();

// The folder holding the lock and the socket: $XDG_RUNTIME_DIR, else ~/.kestrune (not created
// here; `SingleInstance::claim` creates it 0700).
Result<std::filesystem::path> single_instance_dir();

// For a start that must not become the instance itself: hands its launch to the copy that holds
// the lock. True when that copy took it, false when no copy holds the lock (nothing is created);
// the error when one holds it but did not take the launch.
Result<bool> hand_over_if_running(const std::filesystem::path& dir, std::string_view identifier,
                                  const std::vector<std::string>& args);

class SingleInstance;

// The shell's claim of the instance (its first plugin): a later launch reaches the configuration's
// second-instance handler on the shell's main thread (through `run_on_main`).
Result<std::unique_ptr<SingleInstance>> claim_for_shell(const std::shared_ptr<Shell>& shell, const ShellConfig& config);

class SingleInstance {
public:
    using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

    enum class Role { Primary, HandedOver };

    // Claims the instance or hands the launch over. `on_second` runs on the listener thread of a
    // primary for every later launch. Fails when the folder or the lock file cannot be made, or when
    // another copy holds the lock and did not take the launch.
    static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& dir, std::string_view identifier,
                                                         const std::vector<std::string>& args, Callback on_second);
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

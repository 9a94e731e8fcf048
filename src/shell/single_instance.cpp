/*
 * Decides whether this process becomes the one running instance for an identifier in a folder, or
 * passes its launch to the process that already is. An flock on a file settles ownership; the Unix
 * socket beside it only carries launches to the holder. Claiming and pure handing over both open
 * the lock file and then share one retry loop with a single deadline. A winning claim keeps the
 * lock descriptor for the life of its object and starts the listener only after that, so the
 * socket is served under the lock.
 */
#include "shell/single_instance.hpp"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/env_settings.hpp"
#include "logging/log.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "shell/hand_over_listener.hpp"
#include "shell/shell.hpp"
#include "shell/unix_socket.hpp"

namespace kestrune::shell {

namespace {

constexpr const char* kTarget = "kestrune_lib::platform::shell";
// A copy that holds the lock may not listen yet; a later start looks again this often.
constexpr auto kRetryEvery = std::chrono::milliseconds(50);

// Gives an empty string when the folder cannot be read, for instance because it was deleted, so
// the launch is still handed over instead of ending in an exception.
std::string current_dir_text() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

std::filesystem::path lock_path(const std::filesystem::path& dir, std::string_view identifier) {
    return dir / fmt::format("{}-sim.lock", identifier);
}

// The listener and the connecting side both build the path here; they meet only when given the
// same folder and identifier.
std::filesystem::path socket_path(const std::filesystem::path& dir, std::string_view identifier) {
    return dir / fmt::format("{}-sic.sock", identifier);
}

// NotListening makes the caller try again until its deadline, while Failed ends the wait at once.
// The reason ends up in the error text of a start that gives up.
struct Attempt {
    enum class Outcome { Acknowledged, NotListening, Failed };
    Outcome outcome;
    std::string reason;
};

// One connection, one message, one reply line. The deadline is the caller's overall one, so a late
// attempt gets only the time that is left.
Attempt try_hand_over(const std::filesystem::path& socket, std::string_view message, Deadline deadline) {
    using Outcome = Attempt::Outcome;
    auto addr = unix_address(socket);
    if (!addr) return {Outcome::Failed, "the socket path is too long"};
    // Non-blocking, so that a full queue of a hung holder cannot hold this start in connect.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {Outcome::Failed, fmt::format("cannot create a socket: {}", std::strerror(errno))};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        // Saved first, because the formatting below may change errno.
        const int err = errno;
        // ENOENT means no socket file exists yet, ECONNREFUSED that a file is there without a
        // listener behind it. Both can pass while the holder is still starting.
        if (err == ENOENT || err == ECONNREFUSED) return {Outcome::NotListening, "nothing listens on the socket"};
        if (err == EAGAIN) return {Outcome::NotListening, "its socket queue stays full"};
        return {Outcome::Failed, fmt::format("cannot connect: {}", std::strerror(err))};
    }
    // From here on a failure is not retried: the holder may already have the message, and sending
    // it again could deliver the same launch twice.
    if (!send_all_until(fd.get(), message, deadline)) return {Outcome::Failed, "it did not read the launch message"};
    auto reply = read_line_until(fd.get(), deadline, kMaxLaunchMessageBytes);
    if (!reply) return {Outcome::Failed, "it did not acknowledge the launch in time"};
    // The line comes back without its line feed, which is put back to compare with the whole
    // acknowledgement.
    if (*reply + "\n" != kHandOverAck) return {Outcome::Failed, "it answered something unexpected"};
    return {Outcome::Acknowledged, {}};
}

enum class Claimed { Locked, HandedOver };

// Takes the lock, or hands the launch to the copy that holds it. Tries again while that copy does
// not listen yet, and takes the lock when it comes free meanwhile.
Result<Claimed> lock_or_hand_over(int lock_fd, const std::filesystem::path& dir, std::string_view identifier,
                                  const std::vector<std::string>& args) {
    const auto lock = lock_path(dir, identifier);
    const auto socket = socket_path(dir, identifier);
    const std::string message = launch_message(args, current_dir_text());
    // Fixed once for all attempts, so retries do not extend the wait.
    const Deadline deadline = std::chrono::steady_clock::now() + hand_over_wait();
    std::string reason;
    for (;;) {
        // Tried before each connection, so a holder that ends during the wait is replaced by this
        // process on the next round.
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return Claimed::Locked;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return fail(core::IoError::from_errno(errno, fmt::format("cannot lock {}", lock.string())));
        const Attempt attempt = try_hand_over(socket, message, deadline);
        if (attempt.outcome == Attempt::Outcome::Acknowledged) return Claimed::HandedOver;
        reason = attempt.reason;
        // The time is checked after an attempt, so at least one is made. With a wait of 5000 ms, a
        // NotListening at 4980 ms still sleeps 50 ms and tries once more at about 5030 ms, when
        // only a reply that is already there counts.
        if (attempt.outcome == Attempt::Outcome::Failed || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kRetryEvery);
    }
    return fail(core::ShellError{fmt::format(
        "Kestrune is already running (it holds {}) but did not take over this start through {}: {}. "
        "A second copy never runs beside it: end the running one, or wait until it has started, and start again.",
        lock.string(), socket.string(), reason)});
}

}  // namespace

struct SingleInstance::Impl {
    UniqueFd lock_fd;
    // Declared after the lock: stops listening before the lock is let go.
    std::unique_ptr<HandOverListener> listener;
};

// Starts with no lock and no listener; only a primary claim fills them in.
SingleInstance::SingleInstance(Role role) : role_(role), impl_(std::make_unique<Impl>()) {}

// Defined here because Impl is an incomplete type in the header.
SingleInstance::~SingleInstance() = default;

std::chrono::milliseconds hand_over_wait() {
    constexpr std::uint64_t kLongestWaitMs = 60'000;
    return std::chrono::milliseconds(core::env_setting<std::uint64_t>(
        kHandOverWaitVariable, static_cast<std::uint64_t>(kHandOverWait.count()), [](std::string_view text) {
            auto ms = core::parse_unsigned_setting(text);
            // The setting "250" gives 250 ms, while "0", "60001" and text that is no number are
            // refused.
            if (!ms || *ms == 0 || *ms > kLongestWaitMs) return std::optional<std::uint64_t>{};
            return ms;
        }));
}

Result<std::filesystem::path> single_instance_dir() {
    if (auto runtime = platform::runtime_dir()) return *runtime;
    auto profile = platform::profile_dir();
    if (!profile) return fail(core::IoError::not_found("could not determine home directory"));
    return *profile / ".kestrune";
}

Result<bool> hand_over_if_running(const std::filesystem::path& dir, std::string_view identifier,
                                  const std::vector<std::string>& args) {
    const auto lock = lock_path(dir, identifier);
    // Opened without O_CREAT, so asking leaves no file behind. A file that exists but is not
    // locked also means that no copy runs.
    UniqueFd lock_fd(::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!lock_fd) {
        if (errno == ENOENT) return false;  // no copy ever ran here
        return fail(core::IoError::from_errno(errno, fmt::format("cannot open the instance lock {}", lock.string())));
    }
    auto claimed = lock_or_hand_over(lock_fd.get(), dir, identifier, args);
    // A holder that did not take the launch is an error, not false, so the caller cannot mistake
    // it for an absent one.
    if (!claimed) return std::unexpected(claimed.error());
    // Locked: no copy runs; closing the descriptor lets the lock go at once.
    return *claimed == Claimed::HandedOver;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& dir, std::string_view identifier,
                                                              const std::vector<std::string>& args, Callback on_second) {
    if (auto made = platform::create_dirs(dir); !made) {
        return fail(AppError::other(fmt::format("cannot prepare the single-instance folder: {}", made.error().to_string())));
    }
    const auto lock = lock_path(dir, identifier);
    // O_CLOEXEC matters for the lock: a program started from here that inherited the descriptor
    // would keep the flock alive after this process ends. O_NOFOLLOW makes the open fail when the
    // lock's name is a symbolic link.
    UniqueFd lock_fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_fd) {
        return fail(core::IoError::from_errno(errno, fmt::format("cannot open the instance lock {}", lock.string())));
    }
    auto claimed = lock_or_hand_over(lock_fd.get(), dir, identifier, args);
    if (!claimed) return std::unexpected(claimed.error());
    // The local descriptor closes on return; this process never owned the lock. The constructor is
    // private, which rules out std::make_unique.
    if (*claimed == Claimed::HandedOver) return std::unique_ptr<SingleInstance>(new SingleInstance(Role::HandedOver));

    std::unique_ptr<SingleInstance> instance(new SingleInstance(Role::Primary));
    // Moved into the instance before the listener starts, so the lock stays held even when
    // listening fails and the instance is returned without a listener.
    instance->impl_->lock_fd = std::move(lock_fd);
    auto listener = HandOverListener::start(socket_path(dir, identifier), std::move(on_second));
    if (!listener) {
        // This copy still runs; later starts then end with the error that names the socket.
        logging::warn(kTarget, "later starts cannot hand over to this instance", {{"error", listener.error().to_string()}});
        return instance;
    }
    instance->impl_->listener = std::move(*listener);
    return instance;
}

Result<std::unique_ptr<SingleInstance>> claim_for_shell(const std::shared_ptr<Shell>& shell, const ShellConfig& config) {
    auto dir = single_instance_dir();
    if (!dir) {
        return fail(AppError::other(fmt::format("cannot prepare the single-instance folder: {}", dir.error().to_string())));
    }
    // Held weakly so that the listener's callback does not keep the shell alive; a launch that
    // arrives after the shell is gone is dropped.
    std::weak_ptr<Shell> weak = shell;
    return SingleInstance::claim(*dir, shell->context().config.identifier, config.args,
                                 [weak, handler = config.on_second_instance](std::vector<std::string> args, std::string cwd) {
                                     auto self = weak.lock();
                                     if (!self || !handler) return;
                                     // The callback runs on the listener thread, so the handler is
                                     // queued for the main thread. The task holds the shell
                                     // strongly, which keeps the reference valid until the handler
                                     // returns.
                                     self->run_on_main([self, handler, args = std::move(args), cwd = std::move(cwd)] {
                                         handler(*self, args, cwd);
                                     });
                                 });
}

}  // namespace kestrune::shell

/*
 * Starts a child from an argument list with a prepared set of descriptors, then hands its pid to a
 * small waiter thread. The call returns once the child is started. The exit report comes later and
 * on the waiter's thread, so whatever the callback touches must outlive the call and allow use
 * from there.
 */
#include "platform/detached_process.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/thread.hpp"

extern char** environ;

namespace kestrune::platform {

namespace {

// The waiter only blocks in waitpid.
constexpr std::size_t kWaiterStack = 256 * 1024;

// Owns the list of file actions; `ok_` records whether init succeeded, so that an uninitialised
// list is neither filled nor destroyed.
class SpawnActions {
public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // Gives 0 or an error number, returned directly as the posix_spawn family does, not through
    // errno.
    int prepare() {
        if (!ok_) return ENOMEM;
        if (int rc = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return rc;
        if (int rc = ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0)) return rc;
        // The listener and every database stay with the program.
        return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace

Result<void> spawn_detached(const std::vector<std::string>& argv, ExitReport on_exit) {
    if (argv.empty()) return fail(core::IoError{EINVAL, "no program to start"});
    // The pointers borrow from `argv`, which outlives the spawn call; the closing null marks the
    // end of the list for exec.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    SpawnActions actions;
    if (int rc = actions.prepare()) return fail(core::IoError::from_errno(rc, "preparing to start " + argv[0]));
    pid_t pid = -1;
    if (int rc = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ)) {
        return fail(core::IoError::from_errno(rc, "cannot start " + argv[0]));
    }
    auto waited = core::spawn_detached_thread("kestrune-child", kWaiterStack, [pid, on_exit = std::move(on_exit)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Exit code 3 is reported as 3, an end by SIGKILL (9) as 137.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (on_exit) on_exit(code);
    });
    // Without a waiter the child is still running and is reaped when the program ends.
    (void)waited;
    return {};
}

}  // namespace kestrune::platform

#include "platform/child_process.hpp"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/thread.hpp"

extern char** environ;

namespace kestrune::platform {

// Shared by the handle and the reader thread: the pid, and whether the thread has reaped it. The
// kill and the reap both happen under the mutex, so the kill can never reach a reused pid.
struct ChildState {
    pid_t pid = -1;
    std::mutex mutex;
    bool reaped = false;
};

namespace {

// The reader thread only waits in poll and reads into its line buffers.
constexpr std::size_t kReaderStack = 256 * 1024;
constexpr const char* kReaderThreadName = "kestrune-mcpio";
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kUnlimitedReads = SIZE_MAX;
// After the child's end a grandchild may still be writing: what the child left fits in a pipe
// buffer (64 KiB), so a few reads take it all and a writer that goes on cannot hold the reap back.
constexpr std::size_t kFinalReads = 16;

core::IoError io_error(int err, const std::string& context) { return core::IoError::from_errno(err, context); }

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(io_error(errno, "creating a pipe for the child"));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Our end only: the child's end stays blocking, as a program expects of its standard streams.
void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Notices the child's end while a grandchild still holds the pipes open. None when the kernel
// offers no pidfd; the reader then waits for the pipes to close.
UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#endif
    (void)pid;
    return UniqueFd();
}

std::vector<std::string> child_environment(const ChildSpec& spec) {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [given, value] : spec.env) replaced = replaced || given == name;
        if (!replaced) out.emplace_back(text);
    }
    for (const auto& [name, value] : spec.env) out.push_back(name + "=" + value);
    return out;
}

class SpawnSetup {
public:
    SpawnSetup() {
        actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    }
    ~SpawnSetup() {
        if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
        if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int prepare(int in, int out, int err) {
        if (!actions_ok_ || !attr_ok_) return ENOMEM;
        if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, in, STDIN_FILENO)) return rc;
        if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO)) return rc;
        if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, err, STDERR_FILENO)) return rc;
        // The listener, the databases and every other child's pipes stay with the program.
        if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return rc;
        // The program blocks the signals its own signal thread waits for; the child must not
        // inherit that, nor an ignored SIGPIPE.
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
        if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
        return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool actions_ok_ = false;
    bool attr_ok_ = false;
};

// One output stream of the child: our read end and the part of a line read so far.
struct StreamReader {
    ChildStream stream;
    UniqueFd fd;
    std::string pending;

    bool open() const { return static_cast<bool>(fd); }
};

class Reader {
public:
    Reader(std::shared_ptr<ChildState> state, UniqueFd out, UniqueFd err, UniqueFd pidfd,
           core::Sender<ChildEvent> events)
        : state_(std::move(state)),
          streams_{StreamReader{ChildStream::Stdout, std::move(out), {}}, StreamReader{ChildStream::Stderr, std::move(err), {}}},
          pidfd_(std::move(pidfd)),
          events_(std::move(events)) {}

    void run() {
        while (streams_[0].open() || streams_[1].open()) {
            if (!wait_and_read()) break;
        }
        // The child has ended (or closed both streams): whatever it wrote is in the pipes now.
        for (auto& stream : streams_) {
            if (stream.open()) drain(stream, kFinalReads);
            finish(stream);
        }
        events_.send(reap());
    }

private:
    // False once the child has ended.
    bool wait_and_read() {
        pollfd fds[3];
        nfds_t count = 0;
        StreamReader* polled[2] = {nullptr, nullptr};
        for (auto& stream : streams_) {
            if (!stream.open()) continue;
            polled[count] = &stream;
            fds[count++] = pollfd{stream.fd.get(), POLLIN, 0};
        }
        const nfds_t pid_slot = count;
        if (pidfd_) fds[count++] = pollfd{pidfd_.get(), POLLIN, 0};
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) return true;
            // Nothing sensible is left but to wait for the child's end.
            return false;
        }
        for (nfds_t i = 0; i < pid_slot; ++i) {
            if (fds[i].revents != 0) drain(*polled[i], kUnlimitedReads);
        }
        return !(pidfd_ && fds[pid_slot].revents != 0);
    }

    // Reads what the pipe holds now, up to `max_reads` chunks; closes it at its end or on an error.
    void drain(StreamReader& stream, std::size_t max_reads) {
        char buffer[kReadChunk];
        for (std::size_t reads = 0; reads < max_reads; ++reads) {
            const ssize_t n = ::read(stream.fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                take(stream, std::string_view(buffer, static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0) {
                events_.send(ChildReadError{fmt::format("reading the child's {} failed: {}",
                                                        stream.stream == ChildStream::Stdout ? "stdout" : "stderr",
                                                        std::strerror(errno))});
            }
            finish(stream);
            return;
        }
    }

    void take(StreamReader& stream, std::string_view bytes) {
        stream.pending.append(bytes);
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = stream.pending.find('\n', start);
            if (end == std::string::npos) break;
            std::size_t stop = end;
            if (stop > start && stream.pending[stop - 1] == '\r') --stop;
            events_.send(ChildLine{stream.stream, stream.pending.substr(start, stop - start)});
            start = end + 1;
        }
        stream.pending.erase(0, start);
        // A line without an end must not grow without bound.
        while (stream.pending.size() >= kMaxChildLineBytes) {
            events_.send(ChildLine{stream.stream, stream.pending.substr(0, kMaxChildLineBytes)});
            stream.pending.erase(0, kMaxChildLineBytes);
        }
    }

    void finish(StreamReader& stream) {
        if (!stream.pending.empty()) events_.send(ChildLine{stream.stream, std::move(stream.pending)});
        stream.pending.clear();
        stream.fd.reset();
    }

    ChildExit reap() {
        // Waited for without reaping first: until the reap below the pid stays the child's (a
        // zombie), so a kill racing this cannot reach another process.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        int status = 0;
        {
            std::lock_guard lock(state_->mutex);
            while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
            }
            state_->reaped = true;
        }
        ChildExit exit;
        if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
        return exit;
    }

    std::shared_ptr<ChildState> state_;
    StreamReader streams_[2];
    UniqueFd pidfd_;
    core::Sender<ChildEvent> events_;
};

}  // namespace

ChildHandle::ChildHandle(std::shared_ptr<ChildState> state, UniqueFd stdin_fd)
    : state_(std::move(state)), stdin_(std::move(stdin_fd)) {}

ChildHandle::~ChildHandle() = default;

pid_t ChildHandle::pid() const { return state_ ? state_->pid : -1; }

Result<void> ChildHandle::kill() {
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return {};
    if (::kill(state_->pid, SIGKILL) != 0) return fail(io_error(errno, fmt::format("kill {}", state_->pid)));
    return {};
}

Result<void> check_runnable_file(const std::filesystem::path& program) {
    struct stat info {};
    // Followed like exec follows it: what is checked is the file that would run.
    if (::stat(program.c_str(), &info) != 0) return fail(io_error(errno, "cannot start " + program.string()));
    const auto refuse = [&](std::string_view why) {
        return fail(core::IoError{EPERM, fmt::format("refusing to run {}: {}", program.string(), why)});
    };
    if (!S_ISREG(info.st_mode)) return refuse("not a regular file");
    if (info.st_uid != ::geteuid()) return refuse("not owned by the current user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse("writable by other users");
    return {};
}

Result<SpawnedChild> spawn_child(const ChildSpec& spec) {
    if (auto runnable = check_runnable_file(spec.program); !runnable) return fail(std::move(runnable.error()));

    auto in = make_pipe();
    if (!in) return fail(std::move(in.error()));
    auto out = make_pipe();
    if (!out) return fail(std::move(out.error()));
    auto err = make_pipe();
    if (!err) return fail(std::move(err.error()));

    SpawnSetup setup;
    if (int rc = setup.prepare(in->read.get(), out->write.get(), err->write.get())) {
        return fail(io_error(rc, "preparing to start " + spec.program.string()));
    }
    const std::string program = spec.program.string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    std::vector<std::string> env_store = child_environment(spec);
    std::vector<char*> envp;
    for (auto& entry : env_store) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data())) {
        return fail(io_error(rc, "cannot start " + program));
    }
    // The child holds its own copies now; ours must go, or the streams never end.
    in->read.reset();
    out->write.reset();
    err->write.reset();
    set_nonblocking(out->read.get());
    set_nonblocking(err->read.get());

    auto state = std::make_shared<ChildState>();
    state->pid = pid;
    auto [sender, receiver] = core::make_channel<ChildEvent>(kChildEventCapacity);
    auto reader = std::make_shared<Reader>(state, std::move(out->read), std::move(err->read), open_pidfd(pid),
                                           std::move(sender));
    auto started = core::spawn_detached_thread(kReaderThreadName, kReaderStack, [reader] { reader->run(); });
    if (!started) {
        // Unwatched, the child would run without anyone to reap it or read its output.
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        state->reaped = true;
        return fail(std::move(started.error()));
    }
    return SpawnedChild{ChildHandle(std::move(state), std::move(in->write)), std::move(receiver)};
}

bool process_gone(pid_t pid) {
    if (pid <= 0) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // A zombie still answers kill; it runs no more. The state follows the command name's ")".
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace kestrune::platform

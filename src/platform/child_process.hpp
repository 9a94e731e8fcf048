// A supervised child process: started without a shell, its standard streams piped to us, its
// output and its end delivered as events on one channel.
//
// The program is run by its path with no arguments beyond argv[0] and with the program's own
// environment plus the given pairs (a given name replaces the inherited value). Every descriptor
// but the three piped streams is closed in the child; the signal mask and the dispositions are
// reset, so the child does not inherit the program's blocked or ignored signals. Before the start
// the file must be a regular file owned by the effective user and writable by nobody else: a file
// another user could have replaced is never run.
//
// One thread per child ("kestrune-mcpio") reads standard output and standard error, splits them
// into lines and sends, in the order they were read: a line of either stream (raw bytes, without
// its line end), a read error (a text), and last the termination with the exit code or the signal.
// The child is reaped by that thread, never left a zombie; its end is noticed even while a
// grandchild keeps the pipes open. Killing a child that has been reaped does nothing, so a pid the
// system has given to another process is never signalled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "core/app_error.hpp"
#include "core/channel.hpp"
#include "platform/unique_fd.hpp"

namespace kestrune::platform {

enum class ChildStream { Stdout, Stderr };

// One line of output; a final line without a line end is delivered at the end of the stream, and a
// line longer than `kMaxChildLineBytes` arrives in pieces of that size.
struct ChildLine {
    ChildStream stream = ChildStream::Stdout;
    std::string bytes;
};
struct ChildReadError {
    std::string text;
};
// Exactly one of the two is set: the exit code of a normal exit, or the signal that ended it.
struct ChildExit {
    std::optional<int> code;
    std::optional<int> signal;
};
using ChildEvent = std::variant<ChildLine, ChildReadError, ChildExit>;

inline constexpr std::size_t kMaxChildLineBytes = 64 * 1024;
// Events waiting for the receiver; beyond this the reader waits, and so does the child's write.
inline constexpr std::size_t kChildEventCapacity = 1024;

struct ChildSpec {
    std::filesystem::path program;
    // Set over the inherited environment, in order.
    std::vector<std::pair<std::string, std::string>> env;
};

struct ChildState;

// The running child: its pid, its kill and the write end of its standard input. Dropping the handle
// closes that pipe (the child reads the end of its input) and does not end the process.
class ChildHandle {
public:
    ChildHandle(std::shared_ptr<ChildState> state, UniqueFd stdin_fd);
    ChildHandle(ChildHandle&&) noexcept = default;
    ChildHandle& operator=(ChildHandle&&) noexcept = default;
    ~ChildHandle();

    pid_t pid() const;
    // SIGKILL. Success without a signal once the child has been reaped; an I/O error with the
    // system's text when the signal cannot be sent.
    Result<void> kill();

private:
    std::shared_ptr<ChildState> state_;
    UniqueFd stdin_;
};

struct SpawnedChild {
    ChildHandle child;
    core::Receiver<ChildEvent> events;
};

// Refuses what must not be run: not a regular file, not owned by the effective user, or writable
// by its group or by others. The text names the path and the reason.
Result<void> check_runnable_file(const std::filesystem::path& program);

// Checks the file, then starts it. Fails with an I/O error naming the program when the check
// refuses it or the system cannot start it (missing, not executable).
Result<SpawnedChild> spawn_child(const ChildSpec& spec);

// True when no process with this pid is running any more: none exists, or only its zombie does.
bool process_gone(pid_t pid);

}  // namespace kestrune::platform

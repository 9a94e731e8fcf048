// The errors of writing Kestrune into agents' files: `IntegrationError` (what connect and
// disconnect report), `AgentFileError` (why a path below the project root was refused) and the
// `OsError` they carry.
//
// Their display texts reach the user unchanged, so their wording is fixed here and nowhere else.
// Every value owns its texts and paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "integrations/agent_kind.hpp"

namespace kestrune::integrations {

// The kind of an input/output error, for the choices callers make on it (permission denied gives
// another refusal than the rest) and for the description of an error that has no system code.
enum class IoKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    InvalidInput,
    InvalidData,
    IsADirectory,
    NotADirectory,
    NotRegularFile,  // a fifo, a socket, a device: nothing Kestrune reads or rewrites
    TooLarge,        // over the size Kestrune reads of a file shared with an agent
    Other,
};

// "entity not found", "permission denied", "invalid data", "is a directory", …
std::string_view io_kind_description(IoKind kind);

// An input/output error: one the system reported (errno) or one the program raised itself with a
// kind and, optionally, its own message.
struct OsError {
    int code = 0;  // errno; 0 for an error the program raised
    IoKind kind = IoKind::Other;
    std::string message;  // the program's own message; empty: the kind's description

    static OsError from_errno(int err);
    static OsError raised(IoKind kind, std::string message = {});

    // "<system message> (os error <n>)" for a system error, else the message or the kind's
    // description.
    std::string display() const;
};

// The short text of an error inside issue messages: the full display of a system error, only the
// kind's description for any other (its own message left out).
std::string io_error_text(const OsError& error);

// Why a path below a project root was refused.
struct AgentFileError {
    enum class Kind : std::uint8_t { Symlink, Outside, Io };
    Kind kind = Kind::Io;
    std::filesystem::path path;  // Symlink: where the link stands; Outside: the refused path
    std::filesystem::path root;  // Outside only
    OsError io;                  // Io only

    static AgentFileError symlink(std::filesystem::path at);
    static AgentFileError outside(std::filesystem::path path, std::filesystem::path root);
    static AgentFileError io_error(OsError error);

    // "refusing to follow symlink at <path>", "<path> is outside <root>", or the error's own text.
    std::string display() const;
};

// The refusal as an input/output error: Io gives its error back; Symlink and Outside become a
// permission-denied error whose message is their display text.
OsError agent_file_error_to_io(const AgentFileError& error);

class IntegrationError {
public:
    struct PermissionDenied { std::filesystem::path path; OsError source; };
    struct Io { std::filesystem::path path; OsError source; };
    struct Serialize { std::string text; };
    struct NoProjectDir { AgentKind kind; };
    struct TokenFileTracked { std::string file; std::string agent; };
    struct TrackedTokenPresent { std::string file; std::string agent; };
    // `file` is the hooks file that was not written; the text names only the agent and folder.
    struct NotRepositoryRoot { std::string file; std::string agent; std::string folder; };
    struct LeftUntouched { std::string file; std::string agent; std::string reason; };
    struct NotDisconnected { std::string file; std::string agent; std::string problem; std::string remedy; };
    struct GitUnreadable { std::string text; };
    struct UnsafePath { AgentFileError error; };

    using Value = std::variant<PermissionDenied, Io, Serialize, NoProjectDir, TokenFileTracked, TrackedTokenPresent,
                               NotRepositoryRoot, LeftUntouched, NotDisconnected, GitUnreadable, UnsafePath>;

    template <typename V>
        requires std::is_constructible_v<Value, V&&>
    IntegrationError(V&& value) : value_(std::forward<V>(value)) {}

    const Value& value() const { return value_; }
    template <typename V>
    const V* get() const { return std::get_if<V>(&value_); }

    // The user-facing text (fixed wording, see the .cpp for each variant).
    std::string display() const;

private:
    Value value_;
};

// The file that holds an agent's recorders, named in the NotDisconnected text: looked up from the
// file refused and the agent ("that file" when the pair is not one of the known ones).
std::string_view recorders_file_of(std::string_view file, std::string_view agent);

}  // namespace kestrune::integrations

/*
 * Builds the error values of agent file work and turns them into the text the user reads. An
 * OsError is the innermost part: a nonzero code marks a system error, and code 0 one the program
 * raised, and the display functions choose their text by that. AgentFileError wraps it for path
 * refusals and can be turned back into an OsError, while IntegrationError holds one of its
 * variants and builds a sentence around whatever that variant carries.
 */
#include "integrations/integration_error.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kestrune::integrations {
namespace {

// Three codes fold into PermissionDenied, so a read-only file system is handled like missing
// rights. InvalidData, NotRegularFile and TooLarge are not given here: an error has those kinds
// when the program sets them itself. A code not listed becomes Other but keeps its number in
// OsError, so its text is still exact.
IoKind kind_of_errno(int err) {
    switch (err) {
        case ENOENT: return IoKind::NotFound;
        case EACCES:
        case EPERM:
        case EROFS: return IoKind::PermissionDenied;
        case EEXIST: return IoKind::AlreadyExists;
        case EINVAL: return IoKind::InvalidInput;
        case EISDIR: return IoKind::IsADirectory;
        case ENOTDIR: return IoKind::NotADirectory;
        default: return IoKind::Other;
    }
}

// Joins the lambdas' call operators into one visitor, so std::visit picks by the variant's type. A
// variant type that no lambda accepts stops the build, so a new error needs its sentence in
// display().
template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};

}  // namespace

std::string_view io_kind_description(IoKind kind) {
    switch (kind) {
        case IoKind::NotFound: return "entity not found";
        case IoKind::PermissionDenied: return "permission denied";
        case IoKind::AlreadyExists: return "entity already exists";
        case IoKind::InvalidInput: return "invalid input parameter";
        case IoKind::InvalidData: return "invalid data";
        case IoKind::IsADirectory: return "is a directory";
        case IoKind::NotADirectory: return "not a directory";
        case IoKind::NotRegularFile: return "not a regular file";
        case IoKind::TooLarge: return "file too large";
        case IoKind::Other: break;
    }
    return "other error";
}

// The message stays empty because display() asks the system for the text of a nonzero code. With
// err 0 the value reads as one raised by the program, and its text is "other error".
OsError OsError::from_errno(int err) { return OsError{err, kind_of_errno(err), {}}; }

OsError OsError::raised(IoKind kind, std::string message) { return OsError{0, kind, std::move(message)}; }

// The code is tested first, so a message set beside a nonzero code is not shown.
std::string OsError::display() const {
    if (code != 0) return fmt::format("{} (os error {})", std::strerror(code), code);
    if (!message.empty()) return message;
    return std::string(io_kind_description(kind));
}

// An error raised as TooLarge with its own message gives "file too large" here, while display()
// gives that message.
std::string io_error_text(const OsError& error) {
    if (error.code != 0) return error.display();
    return std::string(io_kind_description(error.kind));
}

AgentFileError AgentFileError::symlink(std::filesystem::path at) {
    AgentFileError e;
    e.kind = Kind::Symlink;
    e.path = std::move(at);
    return e;
}

AgentFileError AgentFileError::outside(std::filesystem::path path, std::filesystem::path root) {
    AgentFileError e;
    e.kind = Kind::Outside;
    e.path = std::move(path);
    e.root = std::move(root);
    return e;
}

AgentFileError AgentFileError::io_error(OsError error) {
    AgentFileError e;
    e.kind = Kind::Io;
    e.io = std::move(error);
    return e;
}

std::string AgentFileError::display() const {
    switch (kind) {
        case Kind::Symlink: return fmt::format("refusing to follow symlink at {}", path.string());
        case Kind::Outside: return fmt::format("{} is outside {}", path.string(), root.string());
        case Kind::Io: break;
    }
    return io.display();
}

// The paths survive only inside the message. The code is 0, so display() gives the full refusal,
// while io_error_text() shortens it to "permission denied".
OsError agent_file_error_to_io(const AgentFileError& error) {
    if (error.kind == AgentFileError::Kind::Io) return error.io;
    return OsError::raised(IoKind::PermissionDenied, error.display());
}

// Looks by file first and by agent second. The result is a view of a literal, so it outlives both
// arguments. Agents are compared by display name, and for the shared .mcp.json every name other
// than "Claude Code" gets the Copilot file.
std::string_view recorders_file_of(std::string_view file, std::string_view agent) {
    if (file == ".mcp.json") return agent == "Claude Code" ? ".claude/settings.json" : ".github/hooks/kestrune.json";
    // Gemini CLI has no row here, since its server entry and its recorders share one settings
    // file; the table by agent below answers for it.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kByFile = {{
        {".cursor/mcp.json", ".cursor/hooks.json"},
        {".codex/config.toml", ".codex/hooks.json"},
        {".agents/mcp_config.json", ".agents/hooks.json"},
        {".opencode/opencode.json", ".opencode/plugins/kestrune.ts"},
    }};
    for (const auto& [config, recorders] : kByFile) {
        if (config == file) return recorders;
    }
    // Any other file (a .gitignore, the program's note, a rules file) holds none of the recorders:
    // they are in the agent's hooks file.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kByAgent = {{
        {"Claude Code", ".claude/settings.json"},
        {"GitHub Copilot", ".github/hooks/kestrune.json"},
        {"Cursor", ".cursor/hooks.json"},
        {"Codex", ".codex/hooks.json"},
        {"Antigravity", ".agents/hooks.json"},
        {"OpenCode", ".opencode/plugins/kestrune.ts"},
        {"Gemini CLI", ".gemini/settings.json"},
    }};
    for (const auto& [name, recorders] : kByAgent) {
        // The sentence has already named the refused file, so when that is the recorders' own file
        // it is not spelled out again. For Cursor, ".gitignore" gives ".cursor/hooks.json", while
        // ".cursor/hooks.json" gives "that file".
        if (name == agent) return recorders == file ? std::string_view("that file") : recorders;
    }
    return "that file";
}

std::string IntegrationError::display() const {
    return std::visit(
        Overload{
            [](const PermissionDenied& e) {
                return fmt::format("permission denied writing to {}: {}", e.path.string(), e.source.display());
            },
            // Read on the page and in refusals: the file and what is wrong with it, no internal label.
            [](const Io& e) { return fmt::format("could not use {}: {}", e.path.string(), e.source.display()); },
            [](const Serialize& e) { return e.text; },
            [](const NoProjectDir& e) {
                return fmt::format("agent {} requires a project directory", agent_variant_name(e.kind));
            },
            [](const TokenFileTracked& e) {
                return fmt::format(
                    "{0} is tracked by git, so Kestrune will not write an access token into it. Untrack it (git rm "
                    "--cached {0}) and connect {1} again.",
                    e.file, e.agent);
            },
            [](const TrackedTokenPresent& e) {
                return fmt::format(
                    "{0} already contains a Kestrune access token and is tracked by git. Untrack it (git rm --cached "
                    "{0}), then disconnect and reconnect {1}.",
                    e.file, e.agent);
            },
            [](const NotRepositoryRoot& e) {
                return fmt::format(
                    "{0} loads hooks from the root of the git repository, and this project is the folder {1} inside "
                    "one. Nothing was written. Open the repository root as a Kestrune project and connect {0} there.",
                    e.agent, e.folder);
            },
            [](const LeftUntouched& e) {
                // `reason` stands between a colon and a full stop, so it has to be a phrase
                // without its own end mark.
                return fmt::format(
                    "{0} was left untouched: {2}. Fix it and connect {1} again; until then {1}'s recorders are not "
                    "installed.",
                    e.file, e.agent, e.reason);
            },
            [](const NotDisconnected& e) {
                // `problem` continues the sentence after the file name, so it starts with a verb
                // ("holds ..."). `remedy` starts a new sentence that runs on into ", then
                // disconnect", so it begins with a capital and has no full stop.
                return fmt::format(
                    "{0} was not disconnected and nothing was changed: {1} {2}, so Kestrune will not edit or delete "
                    "it. {3}, then disconnect {0} again. Until then {0} stays connected and its recorders stay in {4}.",
                    e.agent, e.file, e.problem, e.remedy, recorders_file_of(e.file, e.agent));
            },
            [](const GitUnreadable& e) { return fmt::format("could not read the git repository: {}", e.text); },
            [](const UnsafePath& e) { return fmt::format("refusing unsafe path: {}", e.error.display()); },
        },
        value_);
}

}  // namespace kestrune::integrations

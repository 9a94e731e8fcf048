// The one road of a read-modify-write of an agent's file that the agent itself may write while it
// runs (a permission it grants in a session, a server it adds): the edit is written only while the
// file still holds what was read, and read and made again when another writer replaced it since,
// so that their write is never lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "integrations/agent_file_writer.hpp"

namespace kestrune::integrations {

// Which road edits the file: it words the refusal of a file that keeps changing.
enum class EditRoad : std::uint8_t { Connect, Disconnect };

// Runs `attempt` (a fresh read of the agent's file `relative`, the edit, and its write made only
// while the file still holds what was read: false, with nothing written, when another writer
// replaced it since) until a write lands or `attempt` needs none. A file that keeps changing past
// the retries is refused with its name and nothing more written: LeftUntouched on a connect,
// NotDisconnected on a disconnect, each saying to let the agent finish. Slow steps (asking git) go
// before the edit, never inside `attempt`.
IntegrationResult<void> edit_while_unchanged(std::string_view relative, std::string_view agent_display, EditRoad road,
                                             const std::function<IntegrationResult<bool>()>& attempt);

// `edit_while_unchanged` for an edit whose one try answers what it did, or none when the file
// changed since its read (nothing written).
template <typename T, typename Once>
IntegrationResult<T> edit_until_done(std::string_view relative, std::string_view agent_display, EditRoad road,
                                     T nothing_done, const Once& once) {
    T done = std::move(nothing_done);
    auto edited = edit_while_unchanged(relative, agent_display, road, [&]() -> IntegrationResult<bool> {
        IntegrationResult<std::optional<T>> tried = once();
        if (!tried) return std::unexpected(std::move(tried.error()));
        if (!*tried) return false;
        done = std::move(**tried);
        return true;
    });
    if (!edited) return std::unexpected(std::move(edited.error()));
    return done;
}

// One read of an agent's file with the edit made on it.
struct AgentFileEdit {
    std::optional<std::string> read;  // the file as read; none: it was missing
    std::optional<std::string> text;  // what to write; none: nothing but a stamp would change
};
struct TokenFileConnected {
    bool written = false;
    bool gitignore_updated = false;
};

// A connect's edit of a token file (`relative`, holding the token once written): `edit` reads the
// file and puts the entry in, once before git is asked whether the write may go (a tracked file is
// refused, the .gitignore entry goes in first) and again whenever the agent replaced the file
// since, as `edit_while_unchanged`. A file already holding the entry gets only its .gitignore entry.
IntegrationResult<TokenFileConnected> connect_token_file(const std::filesystem::path& root, std::string_view relative,
                                                         std::string_view agent_display,
                                                         const std::function<IntegrationResult<AgentFileEdit>()>& edit);

}  // namespace kestrune::integrations

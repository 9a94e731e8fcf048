// Copies of the project's token that the developer's own tools made beside the agents' files: a
// `sed -i.bak` or `perl -i.orig` backup, an editor's `~` file, a token file or its folder renamed
// aside (`.mcp.json.off`, `.cursor.bak/`), a `cp -a` of a folder. The program knows its token, so it
// finds them by their bytes; git decides whether they would be staged, a copy a `git add` already
// staged is found by what the index holds, since the next commit takes it, and one committed by
// what the last commit holds, which only a rotation of the token makes dead. No road out can take the
// token out of a file that is not the agent's, so while one is there every road out refuses,
// naming it, and the agents list says so. The agents' own token files are judged by their own
// checks and are not counted here. Reads only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_kind.hpp"
#include "integrations/integration_error.hpp"

namespace kestrune::integrations {

// A file of the project holding the token that git would take, and where git holds it.
struct TokenCopy {
    enum class Place : std::uint8_t {
        Stageable,  // git add -A would stage it
        Staged,     // in git's index already: deleting the working file leaves it there
        Committed,  // in the last commit, which keeps the token whatever becomes of the file
    };
    std::string path;  // relative to the root
    Place place = Place::Stageable;
};

// The files of the project, sorted by path, other than the agents' own token files, that hold
// `token` and that `git add -A` would stage, a `git add` staged, or, under a name beginning as an
// agent's file or folder does, the last commit holds (each once, where git holds it longest);
// none without a repository or when it cannot be read (the roads' own reads of git answer for
// that).
std::vector<TokenCopy> stageable_token_copies(const std::filesystem::path& root, std::string_view token);

// What is wrong with such a copy, what to do, and what waits on it, for the agents list.
std::string token_copy_notice(const TokenCopy& copy, AgentKind agent);

// NotDisconnected for the first such copy; none when there is none.
std::optional<IntegrationError> token_copy_refusal(const std::filesystem::path& root, std::string_view token,
                                                   AgentKind agent);

// Whether the copy's first path component begins with the agent's marker file's (`.cursor.bak/`
// for Cursor's `.cursor/mcp.json`, `.mcp.json.off` for `.mcp.json`): the agent it was copied from.
bool copied_from(std::string_view copy, AgentKind agent);

}  // namespace kestrune::integrations

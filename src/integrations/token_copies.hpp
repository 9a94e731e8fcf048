// Copies of the project's token that the developer's own tools made beside the agents' files: a
// `sed -i.bak` or `perl -i.orig` backup, an editor's `~` file, a token file or its folder renamed
// aside (`.mcp.json.off`, `.cursor.bak/`), a `cp -a` of a folder. The program knows its token, so it
// finds them by their bytes; git decides whether they would be staged, and a copy a `git add`
// already staged is found by what the index holds, since the next commit takes it. No road out can take the
// token out of a file that is not the agent's, so while one is there every road out refuses,
// naming it, and the agents list says so. The agents' own token files are judged by their own
// checks and are not counted here. Reads only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_kind.hpp"
#include "integrations/integration_error.hpp"

namespace kestrune::integrations {

// A file of the project holding the token that git would take.
struct TokenCopy {
    std::string path;     // relative to the root
    bool staged = false;  // in git's index already (deleting the working file leaves it there)
};

// The files of the project, sorted by path, other than the agents' own token files, that hold
// `token` and that `git add -A` would stage or a `git add` staged; none without a repository or
// when it cannot be read (the roads' own reads of git answer for that).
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

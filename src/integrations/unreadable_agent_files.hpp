// The agent files a road of the program must leave as they stand, because it cannot read them as
// the agent does and so cannot take its own entries out of them or write them anew.
//
// A parser keeps the last of a repeated key (a merge or a paste leaves the server table, or the
// program's server, twice): an edit of what it reads leaves the earlier copy, with the project's
// token, in the file. Such a file refuses every road out alike, naming the file and the remedy.
//
// The start-up re-synchronisation is a road too: a file it cannot read (not a regular file, over
// the size it reads, not valid in its format, or holding such a hidden copy) is neither moved
// aside nor rewritten; the agent's files are left as they stand, and the agent's issue says so.
// Reads through the root confinement, writes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "integrations/agent_issues.hpp"
#include "integrations/agent_kind.hpp"
#include "integrations/integration_error.hpp"

namespace kestrune::integrations {

// NotDisconnected for the first of `files` (absolute, below the root) that holds `token` more often
// than the agent's own reading of it does (a JSON file's last-wins value; a TOML file outside
// Kestrune's block); none when no file hides a copy.
std::optional<IntegrationError> hidden_token_copy_refusal(const std::filesystem::path& root,
                                                          const std::vector<std::filesystem::path>& files,
                                                          std::string_view token, AgentKind agent);

// Why the start leaves the agent's files as they stand: the agent's issue for the first of `files`
// it cannot read (see above), its message naming the file and the remedy; none when each reads or
// is missing.
std::optional<AgentConfigIssue> unreadable_at_start(const std::filesystem::path& root,
                                                    const std::vector<std::filesystem::path>& files,
                                                    std::string_view token, AgentKind agent);

// The same of a connected agent's files while the program runs (one broken since the start): the
// issue the agents list shows for it, naming the file and the remedy; none when each reads or is
// missing.
std::optional<AgentConfigIssue> unreadable_while_connected(const std::filesystem::path& root,
                                                           const std::vector<std::filesystem::path>& files,
                                                           AgentKind agent);

}  // namespace kestrune::integrations

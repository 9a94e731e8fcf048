// The refusal of a road out of a connection that meets the project's token staged in git's index:
// a `git add` of a token file while a later line of .gitignore undid Kestrune's entry for it
// (`!.mcp.json`, as a pull of the team's .gitignore brings it). Taking the token out of the file
// leaves the staged copy for the next commit, so the road changes nothing and says how to take
// the copy out. Reads only.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "integrations/agent_kind.hpp"
#include "integrations/integration_error.hpp"

namespace kestrune::integrations {

// NotDisconnected for the first token file of `files` (absolute, below the root) whose staged copy
// holds `token`; none otherwise, and none when the repository cannot be read (the road's own
// reads of git then answer for it).
std::optional<IntegrationError> staged_token_refusal(const std::filesystem::path& root,
                                                     const std::vector<std::filesystem::path>& files,
                                                     std::string_view token, AgentKind agent);

}  // namespace kestrune::integrations

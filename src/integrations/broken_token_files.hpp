// The refusal of a road out of a connection that meets a token file it cannot read: a disconnect
// takes Kestrune's entries out of every file that holds the project's token, or changes nothing.
//
// A JSON token file (`.mcp.json`, `.cursor/mcp.json`, `.opencode/opencode.json`,
// `.agents/mcp_config.json`, `.gemini/settings.json`) that is not JSON even with comments cannot
// be edited; leaving it as it is while the program forgets the connection and takes its ignore
// line out would hand the token to the next `git add -A`. Codex's TOML is edited as text, so a
// broken one still loses Kestrune's block. Reads through the root confinement, writes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "integrations/agent_kind.hpp"
#include "integrations/integration_error.hpp"

namespace kestrune::integrations {

// NotDisconnected for the first of `files` (absolute, below the root) that is such a token file,
// is there, does not parse even as JSON with comments, and still holds `token` or Kestrune's marks;
// none when every one reads or holds nothing of the program's.
std::optional<IntegrationError> broken_token_file_refusal(const std::filesystem::path& root,
                                                          const std::vector<std::filesystem::path>& files,
                                                          std::string_view token, AgentKind agent);

}  // namespace kestrune::integrations

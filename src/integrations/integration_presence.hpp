// Whether Kestrune's integration for an agent is present in a project folder, judged from the
// marker each agent's own files carry. The install follow-up, the agents list and
// re-synchronisation all ask this.
//
// Each test reads one file below the root through the confined reader (no link followed); a file
// that is missing, unreadable or not JSON, or any other shape than the one named, means "not
// installed". Nothing is written. Any thread.
//
//   Claude Code     .mcp.json: its `_kestrune_managed` marker lists "claude-code" (a marker without
//                   a list, or the older marker inside `mcpServers`, counts)
//   GitHub Copilot  .mcp.json: the marker lists "copilot"
//   Codex           .codex/hooks.json: the root's `_kestrune_managed` is an object
//   Cursor          .cursor/mcp.json: `mcpServers` holds a `_kestrune_managed` object
//   OpenCode        .opencode/opencode.json: mcp.servers.kestrune.headers has X-Kestrune-Managed "1"
//   Antigravity     .agents/mcp_config.json (strict JSON): the `kestrune` server carries the managed
//                   header
//   Gemini CLI      .gemini/settings.json (strict JSON): the same
#pragma once

#include <filesystem>
#include <string_view>

#include "integrations/agent_kind.hpp"

namespace kestrune::integrations {

bool integration_installed(AgentKind kind, const std::filesystem::path& root);

// Installed, or the agent's marker file above is there but does not read as the agent reads it (a
// brace short, a comment in a strict file) while its text still carries Kestrune's marks: a
// connection the program cannot see into is still a connection, and the file may hold the
// project's token, so no road out may forget it. So is a marker file that reads while a repeated key
// hides Kestrune's entry from the agent's last-wins reading of it.
bool integration_held(AgentKind kind, const std::filesystem::path& root);

// The file above that says whether the agent is connected, relative to the root.
std::string_view marker_file_of(AgentKind kind);

// Whether that file is there and reads as the agent reads it, so that what it says (connected or
// not) can be believed.
bool marker_file_reads(AgentKind kind, const std::filesystem::path& root);

}  // namespace kestrune::integrations

// The project's `.mcp.json`, which Claude Code and GitHub Copilot both read: Kestrune's `kestrune`
// server entry (the local MCP address and the project's token) and the `_kestrune_managed` marker
// naming the agents that rely on it, so that releasing one agent keeps the entry for the other and
// releasing the last removes it.
//
// A strict JSON file is rewritten as a plain value: every object's keys in byte order, the last of
// a repeated key kept, a two-space indent, the file's own line ending and no final one. A file the
// developer wrote with comments, trailing commas or a byte order mark is edited in place
// (agent_json_file.hpp). Everything else in it (other servers, other keys) stays, and a release
// takes out only Kestrune's entry and marker. Because it holds a token it is written only as a
// token file (agent_file_writer.hpp): mode 0600, never while git tracks it, and only after its
// managed .gitignore entry is in place. The token is never logged.
//
//   {"_kestrune_managed": {"agents": [...], "installed_at": "<UTC, whole seconds>",
//                          "project_id": "<id>", "version": 1},
//    "mcpServers": {"kestrune": {"headers": {"Authorization": "Bearer <token>"},
//                                "type": "http", "url": "http://127.0.0.1:<port>/mcp"}}}
//
// `agents` is left out when it is exactly ["claude-code"]; a marker without it reads as that list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations {

inline constexpr std::string_view kProjectMcpJson = ".mcp.json";

// An agent that shares the file. A strict agent has a file that is not JSON even with comments
// refused instead of moved aside.
struct McpJsonAgent {
    std::string_view id;
    std::string_view display_name;
    bool strict = false;
};
inline constexpr McpJsonAgent kClaudeMcpJsonAgent{"claude-code", "Claude Code", false};
inline constexpr McpJsonAgent kCopilotMcpJsonAgent{"copilot", "GitHub Copilot", true};

// The agents listed by the marker: sorted, without repeats, string items only; ["claude-code"] for
// a marker without a list and for the older marker inside `mcpServers`; empty without a marker.
std::vector<std::string> managed_agents_of(const nlohmann::json& value);
bool is_agent_managed(const nlohmann::json& value, std::string_view agent_id);
// The entry's url and Authorization equal what the context gives, and it has no `"tools": ["*"]`
// of the older shape.
bool is_entry_current(const nlohmann::json& value, const ConnectContext& context);
// A marker object and a `kestrune` server, but no agent Kestrune knows in the list.
bool has_unclaimed_server_entry(const nlohmann::json& value);

// Adds the agent to the marker (replaced whole, stamped now) and replaces the `kestrune` entry.
// Serialize ".mcp.json root must be an object" / "mcpServers must be an object" otherwise.
IntegrationResult<void> upsert_kestrune_entry(nlohmann::json& value, std::string_view agent_id,
                                              const ConnectContext& context);
// Takes the agent off the marker; with no known agent left, removes the entry and both markers.
// True when the value changed.
bool release_managed_agent(nlohmann::json& value, std::string_view agent_id);

// The root's `.mcp.json` parsed (comments allowed); none when it is missing, refused, unreadable
// or not JSON.
std::optional<nlohmann::json> read_project_mcp_json(const std::filesystem::path& root);

// The verdict before a connect writes anything.
struct McpJsonInspection {
    enum class Verdict : std::uint8_t {
        Write,           // go ahead
        AlreadyCurrent,  // git tracks the file, but the agent's entry is already current
        Deferred,        // do the rest of the connect, leave the file, end with `error`
        Refused,         // fail at once with `error`, write nothing
    };
    Verdict verdict = Verdict::Write;
    std::optional<IntegrationError> error;
};
McpJsonInspection inspect_project_mcp_json(const ConnectContext& context, const McpJsonAgent& agent);

struct McpJsonUpsert {
    bool written = false;  // false when the file already said exactly this (only the stamp differed)
    bool gitignore_updated = false;
};
// Writes the agent's entry. A file already holding exactly the entry and marker this connect would
// write is left as it is, so that a re-synchronisation that changes nothing is not mistaken for a
// repaired drift. Warnings (a malformed file moved aside) go to `warnings`.
IntegrationResult<McpJsonUpsert> upsert_project_mcp_json(const ConnectContext& context, const McpJsonAgent& agent,
                                                         std::vector<std::string>& warnings);

struct McpJsonRelease {
    bool changed = false;
    // After the release some agent is still listed, or the file could not be read or parsed.
    bool still_managed = false;
};
// Drops one agent. A file that cannot be read or parsed is left alone with a warning; one left
// holding nothing of the developer's gets back the file Kestrune once moved aside.
IntegrationResult<McpJsonRelease> release_project_mcp_json(const std::filesystem::path& root,
                                                          const McpJsonAgent& agent,
                                                          std::vector<std::string>& warnings);

}  // namespace kestrune::integrations

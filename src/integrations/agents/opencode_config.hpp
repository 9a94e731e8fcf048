// Kestrune's members of OpenCode's `.opencode/opencode.json`: the MCP server `mcp.servers.kestrune`
// (the local MCP address and the project's token, marked by its X-Kestrune-Managed header) and an
// `instructions` entry pointing at the session digest file. The file is plain JSON, rewritten whole
// with keys in byte order; reading, backing up and writing it are the OpenCode integration's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations::agents {

inline constexpr std::string_view kOpenCodeConfigFile = ".opencode/opencode.json";
inline constexpr std::string_view kOpenCodeSchema = "https://opencode.ai/config.json";

// Sets Kestrune's server (replacing any `kestrune` there), drops the older `mcp.kestrune`, and
// keeps one instruction entry of ours, naming this root: an equivalent one stays as written, one
// naming another folder (a renamed one) is replaced where it stood, and with none it is appended;
// `$schema` when asked. A root,
// `mcp`, `servers` or `instructions` of the wrong type is a Serialize error (the value may then be
// partly edited; the caller writes nothing).
IntegrationResult<void> upsert_opencode_config(nlohmann::json& config, const ConnectContext& context, bool add_schema);

// Takes Kestrune's members out (its server, the older `mcp.kestrune`, its instruction entry); the
// containers they stood in stay, even empty, since they may be the developer's. True when anything
// went.
bool release_opencode_config(nlohmann::json& config, const std::filesystem::path& root);

// Whether `mcp.servers.kestrune.headers` carries the managed marker "1" (every step an object).
bool opencode_entry_is_managed(const nlohmann::json& config);

// The root with "/" separators, no verbatim prefix and no trailing "/", then
// "/.kestrune/hooks/opencode-session-start.md".
std::string opencode_instruction_entry(const std::filesystem::path& root);

// "/" separators, no verbatim prefix, relative paths taken against `base`, "." and ".." resolved;
// lower-cased (full Unicode) when asked.
std::string normalise_instruction_path(std::string_view path, std::string_view base, bool lower);

std::string strip_verbatim_prefix(std::string_view text);

}  // namespace kestrune::integrations::agents

// What a disconnect left in an agent's shared MCP file, and the text that tells the user why and
// what to do before pressing Retry.
//
// Only Antigravity (.agents/mcp_config.json) and Gemini CLI (.gemini/settings.json) have such a
// file: both are the user's strict-JSON files, edited only when they are strict JSON without a
// repeated key, so a disconnect can finish while Kestrune's server (and its token) stays in them.
// Every check reads through the root confinement and writes nothing. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "integrations/agent_file_writer.hpp"
#include "integrations/ordered_json.hpp"
#include "integrations/strict_json.hpp"

namespace kestrune::integrations {

struct LeftFileTarget {
    std::filesystem::path path;
    std::string_view agent_name;   // "Antigravity", "Gemini CLI"
    std::string_view file;         // ".agents/mcp_config.json", ".gemini/settings.json"
    std::string_view what_to_remove;
    std::optional<std::string_view> second_file;  // Antigravity's ".agents/hooks.json"
};
std::optional<LeftFileTarget> left_file_target(AgentKind agent, const std::filesystem::path& root);

// "Kestrune disconnected <agent> but left <file> as it is: <reason>. … <remedy>, then press Retry …":
// the message about the target's own file, and about its second file.
std::string left_file_message(const LeftFileTarget& target, std::string_view reason, std::string_view remedy);
std::string left_second_file_message(const LeftFileTarget& target, std::string_view reason, std::string_view remedy);

// A file that still holds Kestrune's server, and the message about it.
struct LeftFile {
    std::string file;
    std::string message;
};
// None when nothing of Kestrune's server is left (or the file is one Kestrune can edit, so a
// connect or disconnect would deal with it), and for every other agent.
std::optional<LeftFile> check_left_file(AgentKind agent, const std::filesystem::path& root);

// The key of `.agents/mcp_config.json` that repeats where Kestrune edits: "mcpServers" at the
// root, "kestrune" under it.
std::optional<std::string> repeated_mcp_config_key(const OrderedJson& value);
// The same for `.gemini/settings.json`, where "hooks" at the root counts too unless left out.
std::optional<std::string> repeated_settings_key(const OrderedJson& value, bool count_hooks = true);

// The refusal for a `.gemini/settings.json` that is not strict JSON, in Gemini CLI's words for
// comments and in the general words otherwise.
IntegrationError gemini_strict_json_issue(const StrictJsonError& strictness, const std::filesystem::path& path);

// Re-synchronisation's look at an agent whose integration is not installed: a `left_by_disconnect`
// entry is checked again (cleared when nothing is left), and an Antigravity or Gemini CLI file
// that still holds Kestrune's server but cannot be edited gets an issue saying why.
class AgentIssueRegistry;
void check_uninstalled_agent_files(AgentIssueRegistry& issues, const std::string& project_id,
                                   const std::filesystem::path& root, AgentKind agent);

}  // namespace kestrune::integrations

#include "integrations/integration_presence.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "integrations/agent_file_writer.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/agents/opencode_config.hpp"
#include "integrations/managed_markers.hpp"
#include "integrations/project_mcp_json.hpp"
#include "integrations/strict_json.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_below(const fs::path& root, std::string_view relative) {
    auto text = read_file_inside_root(root, root / relative);
    if (!text || !*text) return std::nullopt;
    return std::move(**text);
}

// The agents' plain JSON files are read as they read them: comments allowed, the last of a
// repeated key wins.
std::optional<nlohmann::json> plain_json_below(const fs::path& root, std::string_view relative) {
    auto text = read_below(root, relative);
    if (!text) return std::nullopt;
    auto value = parse_agent_json(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

bool mcp_json_lists(const fs::path& root, std::string_view agent_id) {
    auto value = read_project_mcp_json(root);
    return value && is_agent_managed(*value, agent_id);
}

bool object_member_is_object(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return false;
    auto member = value.find(std::string(key));
    return member != value.end() && member->is_object();
}

bool codex_installed(const fs::path& root) {
    auto value = plain_json_below(root, ".codex/hooks.json");
    return value && object_member_is_object(*value, kManagedMarkerKey);
}

bool cursor_installed(const fs::path& root) {
    auto value = plain_json_below(root, ".cursor/mcp.json");
    return value && object_member_is_object(*value, "mcpServers") &&
           object_member_is_object((*value)["mcpServers"], kManagedMarkerKey);
}

bool opencode_installed(const fs::path& root) {
    auto value = plain_json_below(root, ".opencode/opencode.json");
    return value && agents::opencode_entry_is_managed(*value);
}

// Antigravity and Gemini CLI edit these files as strict JSON, so they are judged the same way:
// the last occurrence of a repeated key decides.
bool strict_server_managed(const fs::path& root, std::string_view relative) {
    auto text = read_below(root, relative);
    if (!text) return false;
    auto value = parse_ordered_json(*text);
    return value && kestrune_server_is_managed(*value);
}

std::size_t mark_count(std::string_view text, std::string_view mark) {
    std::size_t count = 0;
    for (auto at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + mark.size())) ++count;
    return count;
}

// Whether the text names one of the program's marks more often than the value read from it.
bool hides_a_mark(std::string_view text, std::string_view read) {
    for (std::string_view mark : {kManagedHeader, kManagedMarkerKey}) {
        if (mark_count(text, mark) > mark_count(read, mark)) return true;
    }
    return false;
}

}  // namespace

bool integration_installed(AgentKind kind, const fs::path& root) {
    switch (kind) {
        case AgentKind::ClaudeCode: return mcp_json_lists(root, kClaudeMcpJsonAgent.id);
        case AgentKind::Copilot: return mcp_json_lists(root, kCopilotMcpJsonAgent.id);
        case AgentKind::Codex: return codex_installed(root);
        case AgentKind::Cursor: return cursor_installed(root);
        case AgentKind::OpenCode: return opencode_installed(root);
        case AgentKind::Antigravity: return strict_server_managed(root, ".agents/mcp_config.json");
        case AgentKind::Gemini: return strict_server_managed(root, ".gemini/settings.json");
    }
    return false;
}

std::string_view marker_file_of(AgentKind kind) {
    switch (kind) {
        case AgentKind::ClaudeCode:
        case AgentKind::Copilot: return kProjectMcpJson;
        case AgentKind::Codex: return ".codex/hooks.json";
        case AgentKind::Cursor: return ".cursor/mcp.json";
        case AgentKind::OpenCode: return ".opencode/opencode.json";
        case AgentKind::Antigravity: return ".agents/mcp_config.json";
        case AgentKind::Gemini: return ".gemini/settings.json";
    }
    return kProjectMcpJson;
}

namespace {
bool reads_as_its_agent_reads(AgentKind kind, std::string_view text) {
    const bool strict = kind == AgentKind::Antigravity || kind == AgentKind::Gemini;
    return strict ? parse_ordered_json(text).has_value() : parse_agent_json(text).has_value();
}
}  // namespace

bool marker_file_reads(AgentKind kind, const fs::path& root) {
    auto text = read_below(root, marker_file_of(kind));
    return text && reads_as_its_agent_reads(kind, *text);
}

bool integration_held(AgentKind kind, const fs::path& root) {
    if (integration_installed(kind, root)) return true;
    auto text = read_below(root, marker_file_of(kind));
    if (!text) return false;
    // A file that reads as its agent reads it was judged above, unless a repeated key hides the
    // program's entry from that reading (the server table twice with ours in the first copy, or our
    // server twice with the developer's last): the text still holds the entry and the token.
    if (reads_as_its_agent_reads(kind, *text)) {
        const auto read = parse_agent_json(*text);
        if (!read || !hides_a_mark(*text, read->dump())) return false;
    }
    // The text carries the program's marks for this agent (in a file shared by two agents, its own).
    const auto names = [&](std::string_view mark) { return text->find(mark) != std::string::npos; };
    switch (kind) {
        case AgentKind::ClaudeCode:
            // A marker without a list is Claude Code's.
            return names(kManagedMarkerKey) && (names("\"claude-code\"") || !names("\"agents\""));
        case AgentKind::Copilot: return names(kManagedMarkerKey) && names("\"copilot\"");
        case AgentKind::Codex:
        case AgentKind::Cursor: return names(kManagedMarkerKey);
        case AgentKind::OpenCode:
        case AgentKind::Antigravity:
        case AgentKind::Gemini: return names(kManagedHeader);
    }
    return false;
}

bool AgentIntegration::installed(const fs::path& root) const { return integration_installed(kind(), root); }

std::vector<std::string> default_recorder_events() {
    return {"session_start", "user_prompt_submit", "post_tool_use", "stop", "pre_tool_use"};
}

}  // namespace kestrune::integrations

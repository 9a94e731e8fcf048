#include "integrations/adapter_catalog.hpp"

#include <algorithm>

namespace kestrune::integrations {

const std::vector<AgentAdapter>& adapter_catalog() {
    static const std::vector<AgentAdapter> catalog = {
        {"claude-code", "Claude Code", "Claude", 100000, true, "high"},
        {"cursor", "Cursor", "Cursor", 32000, false, "medium"},
        {"codex", "Codex", "OpenAI Codex", 32000, true, "medium"},
        {"opencode", "OpenCode", "OpenCode", 64000, true, "high"},
        {"copilot", "GitHub Copilot", "GitHub Copilot", 64000, true, "high"},
        {"antigravity", "Antigravity", "Antigravity", 32000, false, "medium"},
        {"gemini", "Gemini CLI", "Gemini CLI", 8750, true, "medium"},
        {"windsurf", "Windsurf", "Windsurf", 32000, false, "medium"},
        {"aider", "Aider", "Aider", 16000, false, "low"},
        {kGenericMcpAdapter, "Generic MCP", "Generic", 32000, false, "medium"},
    };
    return catalog;
}

const AgentAdapter* find_adapter(std::string_view id) {
    const auto& catalog = adapter_catalog();
    auto found = std::find_if(catalog.begin(), catalog.end(), [&](const AgentAdapter& a) { return a.id == id; });
    return found == catalog.end() ? nullptr : &*found;
}

const AgentAdapter& adapter_or_generic(std::string_view id) {
    if (const AgentAdapter* adapter = find_adapter(id)) return *adapter;
    return *find_adapter(kGenericMcpAdapter);
}

}  // namespace kestrune::integrations

/*
 * Translates agent kinds to their names and wire ids back to kinds, both from one table. A row's
 * position is the enumerator's value, so a new kind needs its row at the matching place and a
 * higher kAgentKindCount.
 */
#include "integrations/agent_kind.hpp"

#include <array>

#include <fmt/format.h>

namespace kestrune::integrations {
namespace {

struct AgentNames {
    std::string_view wire_id;
    std::string_view display;
    std::string_view variant;
};

// Indexed by AgentKind.
constexpr std::array<AgentNames, kAgentKindCount> kNames = {{
    {"claude-code", "Claude Code", "ClaudeCode"},
    {"codex", "Codex", "Codex"},
    {"cursor", "Cursor", "Cursor"},
    {"opencode", "OpenCode", "OpenCode"},
    {"antigravity", "Antigravity", "Antigravity"},
    {"copilot", "GitHub Copilot", "Copilot"},
    {"gemini", "Gemini CLI", "Gemini"},
}};

// The index is not checked, so `kind` must be a declared enumerator.
const AgentNames& names_of(AgentKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view agent_wire_id(AgentKind kind) { return names_of(kind).wire_id; }
std::string_view agent_display_name(AgentKind kind) { return names_of(kind).display; }
std::string_view agent_variant_name(AgentKind kind) { return names_of(kind).variant; }

// Not always a wire id: "claude" is refused by parse_agent_kind, which knows only "claude-code".
std::string_view agent_session_label(AgentKind kind) {
    return kind == AgentKind::ClaudeCode ? std::string_view("claude") : names_of(kind).wire_id;
}

Result<AgentKind> parse_agent_kind(std::string_view text) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i].wire_id == text) return static_cast<AgentKind>(i);
    }
    return fail(AppError::invalid(fmt::format("unknown agent id: {}", text)));
}

}  // namespace kestrune::integrations

// The agents Kestrune writes itself into: identity, wire id, display name and variant name.
//
// The value order is the dispatch order of the agent operations. Wire ids are what requests,
// answers and the project's adapter column carry; display names are what the user reads; the
// variant names appear only where an error text prints the kind itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::integrations {

enum class AgentKind : std::uint8_t { ClaudeCode, Codex, Cursor, OpenCode, Antigravity, Copilot, Gemini };

inline constexpr std::size_t kAgentKindCount = 7;

std::string_view agent_wire_id(AgentKind kind);       // "claude-code", "codex", …
std::string_view agent_display_name(AgentKind kind);  // "Claude Code", "GitHub Copilot", …
std::string_view agent_variant_name(AgentKind kind);  // "ClaudeCode", "Copilot", …
// The label its recorders send and its sessions are stored under: "claude" for Claude Code, else
// the wire id.
std::string_view agent_session_label(AgentKind kind);

// Exact, case-sensitive match of a wire id; anything else is `invalid`: "unknown agent id: <text>".
Result<AgentKind> parse_agent_kind(std::string_view text);

}  // namespace kestrune::integrations

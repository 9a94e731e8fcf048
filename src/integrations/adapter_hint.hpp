// The agent a project is wired to, as the manifest and the MCP server name it: the agents' wire
// ids plus "generic-mcp" for a project without an integration. Names match exactly, case included.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::integrations {

enum class AdapterHint : std::uint8_t { ClaudeCode, Cursor, Codex, Opencode, Antigravity, Copilot, Gemini, GenericMcp };

std::string_view adapter_hint_name(AdapterHint hint);
// Exact, case-sensitive match of one of the eight names; anything else gives none.
std::optional<AdapterHint> adapter_hint_from_name(std::string_view name);

}  // namespace kestrune::integrations

// The adapters Kestrune knows: the id a project stores in `agent_adapter_id`, with a display name,
// the agent's name and three capability figures. The seven agents with an integration, two known
// agents without one, and "generic-mcp" for a project without an integration (and for a stored id
// the catalogue does not know). Fixed data; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrune::integrations {

struct AgentAdapter {
    std::string_view id;
    std::string_view name;
    std::string_view agent_name;
    std::uint64_t max_context_tokens = 0;
    bool supports_structured_output = false;
    std::string_view multi_step_reliability;  // "high", "medium" or "low"
};

inline constexpr std::string_view kGenericMcpAdapter = "generic-mcp";

// The ten records in catalogue order, "generic-mcp" last.
const std::vector<AgentAdapter>& adapter_catalog();
// The record whose id equals `id` exactly (letter case included); null when none does.
const AgentAdapter* find_adapter(std::string_view id);
// The record of `id`, or the "generic-mcp" record when the catalogue does not know it.
const AgentAdapter& adapter_or_generic(std::string_view id);

}  // namespace kestrune::integrations

// The table of agent integrations: one slot per `AgentKind`, and the orders in which the callers
// walk the agents.
//
// A slot may be empty: an agent whose integration is not in this build is still listed (with its
// presence read from its files) but cannot be connected. The table is built once and then only
// read, from any thread.
#pragma once

#include <array>
#include <memory>

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations {

// The agents list and the Agents tab.
inline constexpr std::array<AgentKind, kAgentKindCount> kAgentListOrder = {
    AgentKind::ClaudeCode, AgentKind::Codex,       AgentKind::Cursor, AgentKind::OpenCode,
    AgentKind::Copilot,    AgentKind::Antigravity, AgentKind::Gemini,
};

// Re-synchronisation and the boot digest rebuild.
inline constexpr std::array<AgentKind, kAgentKindCount> kResyncOrder = {
    AgentKind::ClaudeCode, AgentKind::Cursor,  AgentKind::Codex,  AgentKind::OpenCode,
    AgentKind::Antigravity, AgentKind::Copilot, AgentKind::Gemini,
};

class AgentIntegrations {
public:
    // Fills the slot of `integration->kind()`, replacing what was there.
    void add(std::shared_ptr<const AgentIntegration> integration);
    // The agent's integration; null when it is not in this build.
    const AgentIntegration* find(AgentKind kind) const;

private:
    std::array<std::shared_ptr<const AgentIntegration>, kAgentKindCount> slots_;
};

// The integrations this build ships, registered in list order.
AgentIntegrations builtin_agent_integrations();

}  // namespace kestrune::integrations

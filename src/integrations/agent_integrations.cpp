/*
 * Fills a table of shared integrations and looks them up by agent kind. The kind's numeric value
 * is the slot index, for storing and for finding alike, so no search is needed. The builder walks
 * the list order, registers one object per supported kind and hands the table back by value.
 */
#include "integrations/agent_integrations.hpp"

#include "integrations/agents/claude_integration.hpp"
#include "integrations/agents/codex_integration.hpp"
#include "integrations/agents/copilot_integration.hpp"
#include "integrations/agents/cursor_integration.hpp"
#include "integrations/agents/gemini_integration.hpp"
#include "integrations/agents/opencode_integration.hpp"

namespace kestrune::integrations {

// `integration` must not be null: its kind is read before the pointer is moved into the slot.
void AgentIntegrations::add(std::shared_ptr<const AgentIntegration> integration) {
    const auto slot = static_cast<std::size_t>(integration->kind());
    slots_[slot] = std::move(integration);
}

// The pointer is borrowed: it stays valid while the table, or another shared owner, keeps that
// integration.
const AgentIntegration* AgentIntegrations::find(AgentKind kind) const {
    return slots_[static_cast<std::size_t>(kind)].get();
}

AgentIntegrations builtin_agent_integrations() {
    AgentIntegrations table;
    for (AgentKind kind : kAgentListOrder) {
        switch (kind) {
            case AgentKind::ClaudeCode: table.add(std::make_shared<agents::ClaudeIntegration>()); break;
            case AgentKind::Codex: table.add(std::make_shared<agents::CodexIntegration>()); break;
            case AgentKind::Copilot: table.add(std::make_shared<agents::CopilotIntegration>()); break;
            case AgentKind::Cursor: table.add(std::make_shared<agents::CursorIntegration>()); break;
            case AgentKind::Gemini: table.add(std::make_shared<agents::GeminiIntegration>()); break;
            case AgentKind::OpenCode: table.add(std::make_shared<agents::OpenCodeIntegration>()); break;
            // Antigravity writes formats of its own,
            // which their integrations bring; their slots stay empty until then.
            default: break;
        }
    }
    return table;
}

}  // namespace kestrune::integrations

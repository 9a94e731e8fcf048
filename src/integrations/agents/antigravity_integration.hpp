// Antigravity: its MCP entry in `.agents/mcp_config.json` (which holds the project's token), the
// recorder hook in `.agents/hooks.json`, and the context it reads: the always-on rules file
// `.agents/rules/kestrune.md` and the session-start envelope its reader prints.
#pragma once

#include <string>
#include <vector>

#include "integrations/agent_integration.hpp"
#include "integrations/agents/agent_context_files.hpp"

namespace kestrune::integrations::agents {

// Brings the envelope (beside a session reader only) and the rules file (with prompt recording
// only) in line with what is installed. Never fails: problems become notes.
ContextFilesOutcome sync_antigravity_context(const ConnectContext& context, bool handle_envelope,
                                             std::vector<std::string>& notes);

class AntigravityIntegration final : public AgentIntegration {
public:
    AgentKind kind() const override { return AgentKind::Antigravity; }
    std::vector<ManagedFile> managed_files(const std::filesystem::path& root) const override;
    IntegrationResult<AgentInstallResult> connect(const ConnectContext& context) const override;
    IntegrationResult<AgentUninstallResult> disconnect(const ConnectContext& context) const override;
    AgentDetection detect(const std::filesystem::path& root) const override;
};

}  // namespace kestrune::integrations::agents

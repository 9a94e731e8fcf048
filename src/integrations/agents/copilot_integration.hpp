// GitHub Copilot: the MCP entry in the shared `.mcp.json` (beside Claude Code's), the recorder file
// `.github/hooks/kestrune.json`, the session-start envelope its reader prints, and the governance
// block in `.github/copilot-instructions.md`. Copilot loads hooks only from the repository's top,
// so a project that is a folder inside a repository is refused before anything is written.
#pragma once

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations::agents {

class CopilotIntegration final : public AgentIntegration {
public:
    AgentKind kind() const override { return AgentKind::Copilot; }
    std::vector<ManagedFile> managed_files(const std::filesystem::path& root) const override;
    IntegrationResult<AgentInstallResult> connect(const ConnectContext& context) const override;
    IntegrationResult<AgentUninstallResult> disconnect(const ConnectContext& context) const override;
    AgentDetection detect(const std::filesystem::path& root) const override;
};

}  // namespace kestrune::integrations::agents

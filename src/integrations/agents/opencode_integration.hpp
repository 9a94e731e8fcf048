// OpenCode: the MCP server and instruction entry in `.opencode/opencode.json`, the recorder plugin
// `.opencode/plugins/kestrune.ts` (OpenCode runs no shell hooks), and the session digest file the
// instruction entry points at. Kestrune writes JSON only, so a project with `.opencode/opencode.jsonc`
// is refused.
#pragma once

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations::agents {

class OpenCodeIntegration final : public AgentIntegration {
public:
    AgentKind kind() const override { return AgentKind::OpenCode; }
    std::vector<ManagedFile> managed_files(const std::filesystem::path& root) const override;
    IntegrationResult<AgentInstallResult> connect(const ConnectContext& context) const override;
    IntegrationResult<AgentUninstallResult> disconnect(const ConnectContext& context) const override;
    AgentDetection detect(const std::filesystem::path& root) const override;
};

}  // namespace kestrune::integrations::agents

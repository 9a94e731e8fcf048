// Claude Code: the `kestrune` MCP server in the project's `.mcp.json` (shared with GitHub Copilot,
// project_mcp_json.hpp), Kestrune's reader, recorder and confirmation hooks in the `hooks` object of
// `.claude/settings.json`, and the session-start and prompt envelopes the reader hooks print.
//
// `.claude/settings.json` is rewritten whole as a plain JSON value (keys in byte order, two-space
// indent, no final line feed); the developer's members and hooks keep their values. Disconnect takes
// out exactly Kestrune's content and refuses, before changing anything, a settings file whose
// recorders it could not take out safely.
#pragma once

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations::agents {

class ClaudeIntegration final : public AgentIntegration {
public:
    AgentKind kind() const override { return AgentKind::ClaudeCode; }
    std::vector<ManagedFile> managed_files(const std::filesystem::path& root) const override;
    IntegrationResult<AgentInstallResult> connect(const ConnectContext& context) const override;
    IntegrationResult<AgentUninstallResult> disconnect(const ConnectContext& context) const override;
    AgentDetection detect(const std::filesystem::path& root) const override;
};

}  // namespace kestrune::integrations::agents

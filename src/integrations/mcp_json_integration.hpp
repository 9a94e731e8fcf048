// Claude Code and GitHub Copilot connected through the project's `.mcp.json`: the MCP server entry
// both agents read (project_mcp_json.hpp). Their recorder hooks, envelopes and instruction files
// are written by their own integrations; until those are in this build, this is what connecting
// either agent writes, re-synchronisation keeps current and disconnecting takes out again.
//
// Connect: inspect the file (a tracked file is refused, or deferred when it already names the
// agent), then write the entry. Disconnect: take the agent off the marker, and drop the managed
// .gitignore line once no agent relies on the entry.
#pragma once

#include "integrations/agent_integration.hpp"
#include "integrations/project_mcp_json.hpp"

namespace kestrune::integrations {

class McpJsonIntegration final : public AgentIntegration {
public:
    // `kind` is ClaudeCode or Copilot.
    explicit McpJsonIntegration(AgentKind kind);

    AgentKind kind() const override { return kind_; }
    std::vector<ManagedFile> managed_files(const std::filesystem::path& root) const override;
    IntegrationResult<AgentInstallResult> connect(const ConnectContext& context) const override;
    IntegrationResult<AgentUninstallResult> disconnect(const ConnectContext& context) const override;
    AgentDetection detect(const std::filesystem::path& root) const override;

private:
    AgentKind kind_;
    McpJsonAgent agent_;
};

}  // namespace kestrune::integrations

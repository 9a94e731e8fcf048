// Gemini CLI: the `kestrune` MCP server entry and Kestrune's hook groups in `.gemini/settings.json`
// (gemini_settings.hpp), and the two context envelopes its reader hooks print
// (`.kestrune/hooks/gemini-session-start.json`, `.kestrune/hooks/gemini-user-prompt-submit.json`).
//
// The settings file is the developer's: it is written only when its content changes, through the
// format-keeping render, as a token file (0600, never while git tracks it, ignored first). A
// connect run again with the same context writes nothing. A disconnect takes out Kestrune's server
// and hook groups, and of the `mcpServers`, `hooks` and event members left empty only those the
// connects noted they put in (added_members.hpp); the file goes only when a connect made it.
// Envelope problems never fail a connect: they become warnings and context-problem records.
#pragma once

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations::agents {

class GeminiIntegration final : public AgentIntegration {
public:
    AgentKind kind() const override { return AgentKind::Gemini; }
    std::vector<ManagedFile> managed_files(const std::filesystem::path& root) const override;
    IntegrationResult<AgentInstallResult> connect(const ConnectContext& context) const override;
    IntegrationResult<AgentUninstallResult> disconnect(const ConnectContext& context) const override;
    AgentDetection detect(const std::filesystem::path& root) const override;
};

}  // namespace kestrune::integrations::agents

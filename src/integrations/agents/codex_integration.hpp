// Codex: Kestrune's MCP server and the hook feature switch in one marked block at the end of
// `.codex/config.toml`, its reader and recorder hooks (the Claude Code shape, claude_hook_entries.hpp)
// with a `_kestrune_managed` marker in `.codex/hooks.json`, and the session-start and prompt
// envelopes the reader hooks print.
//
// The TOML edit is textual: the block is taken out and appended anew after one line ending, so a
// disconnect gives back the developer's text byte for byte (a final line ending or not). Codex reads
// hooks only with `features.codex_hooks = true`: the block carries `[features]` unless the
// developer's own text defines `features`, in which case the switch is turned on there, in its own
// form, marked so the disconnect turns it back (codex_toml.hpp). The block takes the switch over
// from the project's user-hook block, and a disconnect hands it back while user hooks remain
// (codex_user_hooks.hpp). A file that cannot be edited so that it parses with the switch on is left
// untouched with the reason (a conflict the developer resolves). `config.toml` holds the project's
// token, so it is written as a token file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations::agents {

// The managed block, each line ended by a line feed: eight lines with the switch, five without.
std::string codex_managed_block(std::string_view project_id, std::uint16_t port, std::string_view token,
                                bool with_switch = true);

class CodexIntegration final : public AgentIntegration {
public:
    AgentKind kind() const override { return AgentKind::Codex; }
    std::vector<ManagedFile> managed_files(const std::filesystem::path& root) const override;
    IntegrationResult<AgentInstallResult> connect(const ConnectContext& context) const override;
    IntegrationResult<AgentUninstallResult> disconnect(const ConnectContext& context) const override;
    AgentDetection detect(const std::filesystem::path& root) const override;
};

}  // namespace kestrune::integrations::agents

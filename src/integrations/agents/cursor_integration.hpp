// Cursor: the MCP server entry in `.cursor/mcp.json` (with an install stamp beside it), the
// recorders in `.cursor/hooks.json` (cursor_hooks.hpp), and a rules file `.cursor/rules/kestrune.md`
// whose managed block tells the agent which Kestrune tool to call when. Cursor has no hook that
// injects context into a session, so the rules block stands in for the envelopes other agents read.
//
// `.cursor/mcp.json` carries the project's token: it is a token file (0600, never written while git
// tracks it, its .gitignore entry added first). A connect that would change nothing but the stamp
// leaves the file alone, so a re-synchronisation does not report a repair that never happened.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations::agents {

inline constexpr std::string_view kCursorMcpJson = ".cursor/mcp.json";
inline constexpr std::string_view kCursorRulesFile = ".cursor/rules/kestrune.md";

// The managed block of the rules file, from its start marker line to its end marker (no line feed
// after it), with one line per recorder event in the order given.
std::string cursor_rules_block(std::string_view project_id, const std::vector<std::string>& events);

class CursorIntegration final : public AgentIntegration {
public:
    AgentKind kind() const override { return AgentKind::Cursor; }
    std::vector<ManagedFile> managed_files(const std::filesystem::path& root) const override;
    IntegrationResult<AgentInstallResult> connect(const ConnectContext& context) const override;
    IntegrationResult<AgentUninstallResult> disconnect(const ConnectContext& context) const override;
    AgentDetection detect(const std::filesystem::path& root) const override;
};

}  // namespace kestrune::integrations::agents

// The per-agent interface: what installing, removing, re-synchronising and listing need from each
// agent Kestrune writes itself into, and the records that travel through it.
//
// One implementation per `AgentKind`. Implementations are stateless and shared by every caller;
// each operation runs on the calling thread and does plain file work under the project root
// (through agent_file_writer.hpp), never holding a lock of the program. The callers serialise the
// operations of one project (services/agents), so an implementation need not guard against a
// second connect of the same project running beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "integrations/agent_file_writer.hpp"
#include "integrations/agent_kind.hpp"

namespace kestrune::integrations {

// What a file under the root is to its agent. The first `McpConfig` file of `managed_files` is the
// one holding the MCP address and the project's token: re-synchronisation compares it before and
// after a connect to tell a repaired drift.
enum class ManagedFileRole : std::uint8_t { McpConfig, Hooks, Context };

struct ManagedFile {
    std::filesystem::path path;  // absolute, under the root
    ManagedFileRole role = ManagedFileRole::McpConfig;
};

// Lent to one connect or disconnect.
struct ConnectContext {
    std::string project_id;
    std::filesystem::path root;
    std::string mcp_token;
    std::uint16_t port = 0;           // the MCP server's port; 0 when a disconnect builds it
    std::vector<std::string> events;  // the canonical recorder events to install
};

// "session_start", "user_prompt_submit", "post_tool_use", "stop", "pre_tool_use".
std::vector<std::string> default_recorder_events();

struct AgentInstallResult {
    AgentKind agent = AgentKind::ClaudeCode;
    std::vector<std::filesystem::path> files_written;  // in the order written
    bool gitignore_updated = false;
    std::vector<std::string> warnings;  // in the order they arose; they never stop a connect
};

struct AgentUninstallResult {
    AgentKind agent = AgentKind::ClaudeCode;
    std::vector<std::filesystem::path> files_modified;  // changed or deleted, in order
    bool gitignore_cleaned = false;
    std::vector<std::string> warnings;
};

struct AgentDetection {
    bool detected = false;
    std::vector<std::filesystem::path> detected_paths;  // the evidence, in the order checked
    std::optional<std::string> note;
};

class AgentIntegration {
public:
    virtual ~AgentIntegration() = default;

    virtual AgentKind kind() const = 0;
    virtual std::vector<ManagedFile> managed_files(const std::filesystem::path& root) const = 0;
    // Writes or refreshes Kestrune's entries. Stops at the first error and leaves what it wrote.
    virtual IntegrationResult<AgentInstallResult> connect(const ConnectContext& context) const = 0;
    // Removes Kestrune's entries; refuses with NotDisconnected before changing anything when it
    // cannot do so safely.
    virtual IntegrationResult<AgentUninstallResult> disconnect(const ConnectContext& context) const = 0;
    // Whether the agent itself is used here (its folders in the project or the user's profile).
    virtual AgentDetection detect(const std::filesystem::path& root) const = 0;
    // Whether Kestrune's integration is present under the root, judged from the agent's own
    // managed marker; by default the presence test of integration_presence.hpp for `kind()`.
    virtual bool installed(const std::filesystem::path& root) const;
};

}  // namespace kestrune::integrations

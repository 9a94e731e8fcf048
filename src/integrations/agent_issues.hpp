// The configuration problem each agent has in each project, as the Agents tab shows it: a file
// Kestrune may not write, a token file tracked by git, a file it will not edit, a refused
// disconnect, or a file a disconnect left behind.
//
// One entry per (project, agent), kept in memory for the life of the process and never persisted;
// installs, uninstalls and re-synchronisation record and clear entries, the agents list reads
// them. Every member may be called from any thread; the registry's mutex is held only for one
// insert (with its change test), lookup or removal, never while a file is read or a log written.
// Recording an issue logs one WARN (target "kestrune_lib::integrations::resync_issues") only when
// it is new or differs from the entry it replaces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "integrations/agent_kind.hpp"
#include "integrations/integration_error.hpp"

namespace kestrune::integrations {

enum class AgentIssueKind : std::uint8_t {
    PermissionDenied,
    WriteFailed,
    TrackedByGit,
    GitUnreadable,
    DisconnectRefused,
    LeftByDisconnect,
    // The project's folder is not where the project says (renamed or moved outside the program):
    // only listed, never recorded, since the folder, not a file, is what the user must give.
    FolderGone,
    // A token file of a connected agent that git does not ignore (a later .gitignore line undoes
    // Kestrune's entry): asked of git whenever the list is read, never recorded.
    TokenNotIgnored,
};

// "permission_denied", "write_failed", …: what the agents list writes.
std::string_view agent_issue_kind_name(AgentIssueKind kind);
// "PermissionDenied", "WriteFailed", …: what the logs write.
std::string_view agent_issue_kind_variant(AgentIssueKind kind);

struct AgentConfigIssue {
    std::optional<std::string> file;  // relative to the project root, "/" separators
    AgentIssueKind kind = AgentIssueKind::WriteFailed;
    AgentKind agent = AgentKind::ClaudeCode;
    std::optional<std::string> message;  // shown to the user unchanged
    bool operator==(const AgentConfigIssue&) const = default;
};

// True when the last components of `path` are those of `tail` ("a/b.json").
bool path_ends_with(const std::filesystem::path& path, std::string_view tail);

// A `.gemini/settings.json` Gemini CLI's connect refused as it stands (not strict JSON, a repeated
// key): the user must change the file first.
bool is_gemini_settings_issue(const IntegrationError& error);

// The kind and file an error of a connect or disconnect stands for; no message.
AgentConfigIssue issue_from_integration_error(AgentKind agent, const std::filesystem::path& root,
                                              const IntegrationError& error);

class AgentIssueRegistry {
public:
    // Stores the issue under (project, its agent), replacing any entry. `error_for_log` only
    // feeds the log record.
    void record(const std::string& project_id, AgentConfigIssue issue, std::string_view error_for_log);
    std::optional<AgentConfigIssue> get(const std::string& project_id, AgentKind agent) const;
    void clear(const std::string& project_id, AgentKind agent);

    void record_left_by_disconnect(const std::string& project_id, AgentKind agent, std::string file,
                                   std::string message);
    // The issue of `error`, with the error's own text as its message where the user needs it.
    void record_integration_issue(const std::string& project_id, const std::filesystem::path& root, AgentKind agent,
                                  const IntegrationError& error);
    // For a disconnect refused with NotDisconnected: records the refusal, or, when it was the
    // Retry of a file a disconnect left, keeps that entry up to date. The text to answer with.
    std::string handle_disconnect_refusal(const std::string& project_id, const std::filesystem::path& root,
                                          AgentKind agent, const IntegrationError& error);

private:
    using Key = std::pair<std::string, AgentKind>;
    mutable std::mutex mutex_;
    std::map<Key, AgentConfigIssue> issues_;
};

}  // namespace kestrune::integrations

// The answers of the agent-integration routes: an agent install, reinstall or uninstall, the
// agents list, a hook install or uninstall (also as a preview), the adapter catalogue and a
// project's adapter configuration.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/records/response_values.hpp"
#include "integrations/adapter_catalog.hpp"

namespace kestrune::api::records {

struct AgentInstallResult {
    std::string agent_id;  // the agent's wire id ("claude-code", "codex", …)
    // Paths as the file system gave them; one that is not valid UTF-8 is written lossily.
    std::vector<std::string> files_written;
    bool gitignore_updated = false;
    std::vector<std::string> warnings;
};

struct AgentUninstallResult {
    std::string agent_id;
    std::vector<std::string> files_modified;  // paths, as for `files_written`
    bool gitignore_cleaned = false;
    std::vector<std::string> warnings;
};

struct AgentDetectionView {
    bool detected = false;
    std::vector<std::string> detected_paths;
    std::optional<std::string> note;  // null when absent
};

// An agent's configuration problem. `file` is null when the problem names none; `message` is left
// out (not null) when there is none.
struct AgentIssueView {
    std::string agent_id;
    std::string kind;  // "permission_denied", "write_failed", …
    std::optional<std::string> file;
    std::optional<std::string> message;
};

struct AgentListEntry {
    std::string id;    // wire id
    std::string name;  // display name
    AgentDetectionView detection;
    bool installed = false;
    std::optional<AgentIssueView> resync_issue;  // null when there is none
    std::vector<std::string> files;              // the agent's files present (installed only)
    std::optional<std::string> last_hook_at;     // its newest session's last_seen; null without one
};

// A recorder hook Kestrune installed in an agent's file; `event`, `matcher` and `command` are null
// for a hooks file the agent loads as a plugin.
struct RecorderHookView {
    std::string agent_id;  // wire id
    std::string agent_name;
    std::string file;
    std::string purpose;  // "records", "context", "guard" or "plugin"
    std::optional<std::string> event, matcher, command;
};

// The same nine members whether the request only asked for a preview or not.
struct ArtifactPreview {
    bool dry_run = false;
    std::string agent_id;
    std::string file_path;  // the agent configuration file concerned
    std::string format;     // that file's format, as the install names it
    std::string merged_content;
    std::vector<std::string> warnings;
    bool commit_viable = false;
    bool best_effort = false;
    std::vector<std::string> new_commands;  // the hook commands the change adds
};

struct AdapterConfigView {
    std::string project_id;
    std::string adapter_id;
    EmbeddedJson adapter;  // the adapter's catalogue record in its own JSON form
};

void write_json(util::json::Writer& writer, const AgentInstallResult& result);
void write_json(util::json::Writer& writer, const AgentUninstallResult& result);
void write_json(util::json::Writer& writer, const AgentDetectionView& detection);
void write_json(util::json::Writer& writer, const AgentIssueView& issue);
void write_json(util::json::Writer& writer, const AgentListEntry& entry);
void write_json(util::json::Writer& writer, const RecorderHookView& hook);
// A catalogue record, members in the catalogue's order.
void write_json(util::json::Writer& writer, const integrations::AgentAdapter& adapter);
void write_json(util::json::Writer& writer, const ArtifactPreview& preview);
void write_json(util::json::Writer& writer, const AdapterConfigView& view);

}  // namespace kestrune::api::records

// The answers of the agent-integration routes: an agent install or reinstall, a hook install or
// uninstall (also as a preview), and a project's adapter configuration.
#pragma once

#include <string>
#include <vector>

#include "api/records/response_values.hpp"

namespace kestrune::api::records {

struct AgentInstallResult {
    std::string agent_id;  // the agent's wire id ("claude-code", "codex", …)
    // Paths as the file system gave them; one that is not valid UTF-8 is written lossily.
    std::vector<std::string> files_written;
    bool gitignore_updated = false;
    std::vector<std::string> warnings;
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
void write_json(util::json::Writer& writer, const ArtifactPreview& preview);
void write_json(util::json::Writer& writer, const AdapterConfigView& view);

}  // namespace kestrune::api::records

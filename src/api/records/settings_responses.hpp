// The answers of the project-settings routes: the settings panel's view, the MCP route's
// report-hook setting, and the repository rescan cadence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records/response_values.hpp"

namespace kestrune::api::records {

struct AgentArtifactPathsView {
    std::vector<std::string> builtin;    // the built-in agent-artifact paths
    std::vector<std::string> worktrees;  // nested worktrees found in the project
    std::vector<std::string> extra;      // configured for the project
};

// A project's receipt-judgement settings, in the field order of the judgement service's record.
struct ZerkSettings {
    double zerk_alert_floor = 0.0;
    double zerk_file_threshold = 0.0;
    bool zerk_send_diffs = false;
    bool zerk_alert_on_deterministic = false;
    bool zerk_notify = false;
    bool zerk_send_prompts = false;
    double zerk_cost_ratio = 0.0;
    double zerk_max_file_guard = 0.0;
};

struct ProjectSettingsView {
    bool report_hook_enabled = false;
    std::optional<std::string> role_cache;  // none when the project is not shared
    AgentArtifactPathsView agent_artifact_paths;
    // Set in every answer of an update (0 when nothing was purged) and left out of a read's
    // answer: the member is then omitted, not null.
    std::optional<std::uint64_t> purged;
    bool zerk_policy_locked = false;
    // Written inline: its eight members sit in this object, not in a nested one.
    ZerkSettings zerk;
};

struct ReportHookSetting {
    bool report_hook_enabled = false;
    std::optional<std::string> role_cache;
};

struct RescanSettings {
    std::string cadence;  // "manual", "daily", "weekly" or "monthly"
    std::optional<std::string> last_scan_at;
    std::optional<std::string> next_scan_at;
};

void write_json(util::json::Writer& writer, const AgentArtifactPathsView& paths);
void write_json(util::json::Writer& writer, const ProjectSettingsView& view);
void write_json(util::json::Writer& writer, const ReportHookSetting& setting);
void write_json(util::json::Writer& writer, const RescanSettings& settings);

}  // namespace kestrune::api::records

// Request records of the project settings routes (the web interface's and the agents') and of
// the purge of pending changes under agent-artifact paths. Readers check JSON shape only; the
// settings operations check the values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// The project's own agent-artifact path patterns. Both forms; unknown members dropped.
struct AgentArtifactExtrasBody {
    static constexpr std::string_view kRecordName = "AgentArtifactExtrasBody";
    std::vector<std::string> extra;
    static util::json::RecordRead<AgentArtifactExtrasBody> read_json(util::json::Parser& parser, const std::string& path);
};

// Which of the project's zerk settings of the same names change; an unset member keeps its value.
struct ZerkSettingsPatch {
    std::optional<double> zerk_alert_floor;
    std::optional<double> zerk_file_threshold;
    std::optional<bool> zerk_send_diffs;
    std::optional<bool> zerk_alert_on_deterministic;
    std::optional<bool> zerk_notify;
    std::optional<bool> zerk_send_prompts;
    std::optional<double> zerk_cost_ratio;
    std::optional<double> zerk_max_file_guard;
};

// PUT /projects/:project_id/settings (internal group). Object form only: the zerk members are
// gathered from the object's remaining members once it has closed, so their refusals name no
// member and stand at the object's end. Null or absence leaves any member unset.
struct SetInternalSettingsBody {
    static constexpr std::string_view kRecordName = "SetInternalSettingsBody";
    std::optional<bool> report_hook_enabled;
    std::optional<AgentArtifactExtrasBody> agent_artifact_paths;
    ZerkSettingsPatch zerk;
    static util::json::RecordRead<SetInternalSettingsBody> read_json(util::json::Parser& parser, const std::string& path);
};

// PUT /project/settings (MCP group). The member may be left off the array form too, so {} and []
// are valid bodies asking for no change.
struct SetProjectSettingsBody {
    static constexpr std::string_view kRecordName = "SetProjectSettingsBody";
    std::optional<bool> report_hook_enabled;
    static util::json::RecordRead<SetProjectSettingsBody> read_json(util::json::Parser& parser, const std::string& path);
};

// POST /changes/purge-ignored (internal group).
struct PurgeIgnoredRequest {
    static constexpr std::string_view kRecordName = "PurgeIgnoredRequest";
    std::string project_id;
    static util::json::RecordRead<PurgeIgnoredRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records

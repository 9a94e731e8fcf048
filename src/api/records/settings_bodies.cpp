#include "api/records/settings_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<AgentArtifactExtrasBody> AgentArtifactExtrasBody::read_json(Parser& parser, const std::string& path) {
    return read_record_as<AgentArtifactExtrasBody>(parser, path, [](AgentArtifactExtrasBody& r) {
        return std::vector<MemberRule>{bind_member("extra", Presence::Required, r.extra, read_text_list)};
    });
}

RecordRead<SetInternalSettingsBody> SetInternalSettingsBody::read_json(Parser& parser, const std::string& path) {
    SetInternalSettingsBody body;
    ZerkSettingsPatch& zerk = body.zerk;
    const std::vector<MemberRule> rules = {
        bind_optional("report_hook_enabled", body.report_hook_enabled, read_boolean),
        bind_optional("agent_artifact_paths", body.agent_artifact_paths, AgentArtifactExtrasBody::read_json),
    };
    const std::vector<GatheredRule> gathered = {
        gather_optional("zerk_alert_floor", zerk.zerk_alert_floor, kept_double),
        gather_optional("zerk_file_threshold", zerk.zerk_file_threshold, kept_double),
        gather_optional("zerk_send_diffs", zerk.zerk_send_diffs, kept_boolean),
        gather_optional("zerk_alert_on_deterministic", zerk.zerk_alert_on_deterministic, kept_boolean),
        gather_optional("zerk_notify", zerk.zerk_notify, kept_boolean),
        gather_optional("zerk_send_prompts", zerk.zerk_send_prompts, kept_boolean),
        gather_optional("zerk_cost_ratio", zerk.zerk_cost_ratio, kept_double),
        gather_optional("zerk_max_file_guard", zerk.zerk_max_file_guard, kept_double),
    };
    if (auto read = read_record_gathering(parser, path, kRecordName, rules, gathered); !read) {
        return std::unexpected(read.error());
    }
    return body;
}

RecordRead<SetProjectSettingsBody> SetProjectSettingsBody::read_json(Parser& parser, const std::string& path) {
    return read_record_as<SetProjectSettingsBody>(parser, path, [](SetProjectSettingsBody& r) {
        return std::vector<MemberRule>{
            bind_optional("report_hook_enabled", r.report_hook_enabled, read_boolean, Presence::Defaulted)};
    });
}

RecordRead<PurgeIgnoredRequest> PurgeIgnoredRequest::read_json(Parser& parser, const std::string& path) {
    return read_record_as<PurgeIgnoredRequest>(parser, path, [](PurgeIgnoredRequest& r) {
        return std::vector<MemberRule>{bind_member("project_id", Presence::Required, r.project_id, read_text)};
    });
}

}  // namespace kestrune::api::records

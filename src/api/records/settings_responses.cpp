#include "api/records/settings_responses.hpp"

namespace kestrune::api::records {

namespace {

void write_zerk_members(util::json::Writer& writer, const ZerkSettings& zerk) {
    writer.member("zerk_alert_floor", zerk.zerk_alert_floor)
        .member("zerk_file_threshold", zerk.zerk_file_threshold)
        .member("zerk_send_diffs", zerk.zerk_send_diffs)
        .member("zerk_alert_on_deterministic", zerk.zerk_alert_on_deterministic)
        .member("zerk_notify", zerk.zerk_notify)
        .member("zerk_send_prompts", zerk.zerk_send_prompts)
        .member("zerk_cost_ratio", zerk.zerk_cost_ratio)
        .member("zerk_max_file_guard", zerk.zerk_max_file_guard);
}

}  // namespace

void write_json(util::json::Writer& writer, const AgentArtifactPathsView& paths) {
    writer.begin_object();
    write_paths(writer.key("builtin"), paths.builtin);
    write_paths(writer.key("worktrees"), paths.worktrees);
    write_paths(writer.key("extra"), paths.extra);
    writer.end_object();
}

void write_json(util::json::Writer& writer, const ProjectSettingsView& view) {
    writer.begin_object().member("report_hook_enabled", view.report_hook_enabled);
    writer.member("role_cache", view.role_cache);
    write_json(writer.key("agent_artifact_paths"), view.agent_artifact_paths);
    if (view.purged) writer.member("purged", *view.purged);
    writer.member("zerk_policy_locked", view.zerk_policy_locked);
    write_zerk_members(writer, view.zerk);
    writer.end_object();
}

void write_json(util::json::Writer& writer, const ReportHookSetting& setting) {
    writer.begin_object().member("report_hook_enabled", setting.report_hook_enabled);
    writer.member("role_cache", setting.role_cache).end_object();
}

void write_json(util::json::Writer& writer, const RescanSettings& settings) {
    writer.begin_object().member("cadence", settings.cadence);
    writer.member("last_scan_at", settings.last_scan_at);
    writer.member("next_scan_at", settings.next_scan_at).end_object();
}

}  // namespace kestrune::api::records

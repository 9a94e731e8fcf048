#include "api/handlers/project_settings.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/records/settings_bodies.hpp"
#include "api/records/settings_responses.hpp"
#include "app/app_state.hpp"
#include "services/projects/project_settings.hpp"

namespace kestrune::api::handlers {

namespace {

namespace settings = services::projects;

constexpr const char* kTarget = "kestrune_lib::api::handlers::project_settings";
constexpr Operation kGetSettings{kTarget, "get_settings", "project_settings::get_settings"};
constexpr Operation kSetSettings{kTarget, "set_settings", "project_settings::set_settings"};
constexpr Operation kGetSettingsMcp{kTarget, "get_settings_mcp", "project_settings::get_settings_mcp"};
constexpr Operation kSetSettingsMcp{kTarget, "set_settings_mcp", "project_settings::set_settings_mcp"};
constexpr std::string_view kReportHookAppOnly = "report_hook_enabled can only be changed in the Kestrune app";

settings::SettingsContext context_of(const Request& request) {
    const auto& state = *request.state;
    return settings::SettingsContext{state.db, state.registry, state.watcher_manager, settings::zerk_policy_locked()};
}

settings::SettingsChange change_of(const records::SetInternalSettingsBody& body) {
    const auto& zerk = body.zerk;
    settings::SettingsChange change;
    change.report_hook_enabled = body.report_hook_enabled;
    change.zerk = settings::ZerkSettingsChange{zerk.zerk_alert_floor,  zerk.zerk_file_threshold,
                                               zerk.zerk_send_diffs,   zerk.zerk_alert_on_deterministic,
                                               zerk.zerk_notify,       zerk.zerk_send_prompts,
                                               zerk.zerk_cost_ratio,   zerk.zerk_max_file_guard};
    if (body.agent_artifact_paths) change.extra_artifact_paths = body.agent_artifact_paths->extra;
    return change;
}

ApiResult<JsonBody> settings_answer(Result<settings::ProjectSettings>&& result) {
    auto found = into_api(std::move(result));
    if (!found) return api_fail(std::move(found.error()));
    const auto& z = found->zerk;
    records::ProjectSettingsView view;
    view.report_hook_enabled = found->report_hook_enabled;
    view.role_cache = std::move(found->role_cache);
    view.agent_artifact_paths = records::AgentArtifactPathsView{std::move(found->artifact_paths.builtin),
                                                                std::move(found->artifact_paths.worktrees),
                                                                std::move(found->artifact_paths.extra)};
    if (found->purged) view.purged = static_cast<std::uint64_t>(*found->purged);
    view.zerk_policy_locked = found->policy_locked;
    view.zerk = records::ZerkSettings{z.alert_floor, z.file_threshold, z.send_diffs,   z.alert_on_deterministic,
                                      z.notify,      z.send_prompts,   z.cost_ratio,   z.max_file_guard};
    return JsonBody::raw(records::to_json(view));
}

// The MCP answer: the token's project's switch; `role_cache` is always null there.
ApiResult<JsonBody> report_hook_answer(const Request& request, const char* holder) {
    auto enabled = into_api(settings::read_report_hook(request.state->db, project_scope(request).project_id, holder));
    if (!enabled) return api_fail(std::move(enabled.error()));
    return JsonBody::raw(records::to_json(records::ReportHookSetting{*enabled, std::nullopt}));
}

}  // namespace

Endpoint get_settings_endpoint() {
    return handle_json(kGetSettings, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(request.param("project_id").value_or(""));
        return settings_answer(settings::get_project_settings(context_of(request), project_id));
    }, {.span_params = {"project_id"}});
}

Endpoint set_settings_endpoint() {
    FrameOptions options = with_json_body<records::SetInternalSettingsBody>();
    options.span_params = {"project_id"};
    return handle_json(kSetSettings, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(request.param("project_id").value_or(""));
        const auto& body = json_body<records::SetInternalSettingsBody>(request);
        return settings_answer(settings::set_project_settings(context_of(request), project_id, change_of(body)));
    }, std::move(options));
}

Endpoint get_settings_mcp_endpoint() {
    return handle_json(kGetSettingsMcp, [](Request& request) -> ApiResult<JsonBody> {
        return report_hook_answer(request, kGetSettingsMcp.label);
    }, with_project_scope());
}

Endpoint set_settings_mcp_endpoint() {
    return handle_json(kSetSettingsMcp, [](Request& request) -> ApiResult<JsonBody> {
        // Agents may read the switch but never turn their own reporting off, whatever the value.
        if (json_body<records::SetProjectSettingsBody>(request).report_hook_enabled) {
            return api_fail(ApiError::bad_request(std::string(kReportHookAppOnly)));
        }
        return report_hook_answer(request, kSetSettingsMcp.label);
    }, with_json_body<records::SetProjectSettingsBody>(with_project_scope()));
}

}  // namespace kestrune::api::handlers

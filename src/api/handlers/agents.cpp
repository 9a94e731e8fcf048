#include "api/handlers/agents.hpp"

#include <fmt/format.h>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/records/agent_bodies.hpp"
#include "api/records/agent_responses.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "manifest/manifest_sync.hpp"
#include "services/agents/agents_service.hpp"
#include "services/projects/active_project.hpp"

namespace kestrune::api::handlers {

namespace {

using integrations::AgentKind;

constexpr const char* kTarget = "kestrune_lib::api::handlers::agents";
constexpr Operation kList{kTarget, "list", "agents::list"};
constexpr Operation kRecorderHooks{kTarget, "recorder_hooks", "agents::recorder_hooks"};
constexpr Operation kInstall{kTarget, "install", "agents::install"};
constexpr Operation kReinstall{kTarget, "reinstall", "agents::reinstall"};
constexpr Operation kUninstall{kTarget, "uninstall", "agents::uninstall"};

std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const auto& path : paths) texts.push_back(path.string());
    return texts;
}

records::AgentListEntry list_entry(const services::agents::AgentListEntry& entry) {
    records::AgentListEntry record;
    record.id = std::string(integrations::agent_wire_id(entry.agent));
    record.name = std::string(integrations::agent_display_name(entry.agent));
    record.detection = {entry.detection.detected, path_texts(entry.detection.detected_paths), entry.detection.note};
    record.installed = entry.installed;
    record.files = path_texts(entry.files);
    record.last_hook_at = entry.last_hook_at;
    if (entry.issue) {
        record.resync_issue = records::AgentIssueView{std::string(integrations::agent_wire_id(entry.issue->agent)),
                                                      std::string(integrations::agent_issue_kind_name(entry.issue->kind)),
                                                      entry.issue->file, entry.issue->message};
    }
    return record;
}

// The agent the path names; every agent kind has its integration in the program.
ApiResult<AgentKind> agent_of(const Request& request) {
    const std::string id(request.param("id").value_or(""));
    auto agent = integrations::parse_agent_kind(id);
    if (!agent) return api_fail(ApiError::not_found(fmt::format("unknown agent: {}", id)));
    return *agent;
}

services::agents::ManifestRewrite manifest_rewrite(const std::shared_ptr<app::AppState>& state) {
    return [state]() -> Result<void> {
        if (auto synced = manifest::sync_from_state(*state); !synced) return fail(AppError::other(synced.error().to_string()));
        return {};
    };
}

void record_request(const Request& request, logging::Span& span) {
    span.record({"req", fmt::format("InstallRequest {{ project_id: \"{}\" }}",
                                    json_body<records::InstallRequest>(request).project_id)});
    span.record({"agent_id", std::string(request.param("id").value_or(""))});
}

ApiResult<JsonBody> run_install(Request& request) {
    auto agent = agent_of(request);
    if (!agent) return api_fail(std::move(agent.error()));
    const auto& body = json_body<records::InstallRequest>(request);
    auto installed = into_api(request.state->agents->install(*agent, body.project_id, request.state->mcp_http_port.load(),
                                                             manifest_rewrite(request.state)));
    if (!installed) return api_fail(std::move(installed.error()));
    return JsonBody::raw(records::to_json(records::AgentInstallResult{
        std::string(integrations::agent_wire_id(installed->agent)), path_texts(installed->files_written),
        installed->gitignore_updated, std::move(installed->warnings)}));
}

}  // namespace

Endpoint list_agents_endpoint() {
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        const auto entries = request.state->agents->list(request.state->projects->active());
        std::vector<records::AgentListEntry> records;
        for (const auto& entry : entries) records.push_back(list_entry(entry));
        util::json::Writer writer;
        records::write_list(writer, records);
        return JsonBody::from(std::move(writer));
    });
}

Endpoint recorder_hooks_endpoint() {
    FrameOptions options;
    options.span_params = {"project_id"};
    return handle_json(kRecorderHooks, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(request.param("project_id").value_or(""));
        auto hooks = into_api(request.state->agents->recorder_hooks(project_id));
        if (!hooks) return api_fail(std::move(hooks.error()));
        std::vector<records::RecorderHookView> views;
        views.reserve(hooks->size());
        for (auto& hook : *hooks) {
            views.push_back({std::string(integrations::agent_wire_id(hook.agent)),
                             std::string(integrations::agent_display_name(hook.agent)), hook.file.string(),
                             std::string(services::agents::recorder_purpose_text(hook.purpose)), std::move(hook.event), std::move(hook.matcher), std::move(hook.command)});
        }
        util::json::Writer writer;
        records::write_list(writer, views);
        return JsonBody::from(std::move(writer));
    }, std::move(options));
}

Endpoint install_agent_endpoint() {
    return handle_json(kInstall, [](Request& request) -> ApiResult<JsonBody> {
        record_request(request, *request.span);
        return run_install(request);
    }, with_json_body<records::InstallRequest>());
}

// The same steps as an install, inside an `install` span of their own.
Endpoint reinstall_agent_endpoint() {
    return handle_json(kReinstall, [](Request& request) -> ApiResult<JsonBody> {
        logging::Span install("install");
        record_request(request, install);
        return run_install(request);
    }, with_json_body<records::InstallRequest>());
}

Endpoint uninstall_agent_endpoint() {
    return handle_json(kUninstall, [](Request& request) -> ApiResult<JsonBody> {
        record_request(request, *request.span);
        auto agent = agent_of(request);
        if (!agent) return api_fail(std::move(agent.error()));
        const auto& body = json_body<records::InstallRequest>(request);
        auto removed = into_api(request.state->agents->uninstall(*agent, body.project_id, manifest_rewrite(request.state)));
        if (!removed) return api_fail(std::move(removed.error()));
        return JsonBody::raw(records::to_json(records::AgentUninstallResult{
            std::string(integrations::agent_wire_id(removed->agent)), path_texts(removed->files_modified),
            removed->gitignore_cleaned, std::move(removed->warnings)}));
    }, with_json_body<records::InstallRequest>());
}

}  // namespace kestrune::api::handlers

#include "api/handlers/adapter.hpp"

#include <fmt/format.h>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/records/agent_bodies.hpp"
#include "api/records/agent_responses.hpp"
#include "app/app_state.hpp"
#include "integrations/adapter_catalog.hpp"
#include "logging/log.hpp"
#include "services/agents/adapter_config.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr const char* kTarget = "kestrune_lib::api::handlers::adapter";
constexpr Operation kListAdapters{kTarget, "list_adapters", "adapter::list_adapters"};
constexpr Operation kGetAdapter{kTarget, "get_adapter", "adapter::get_adapter"};
constexpr Operation kGetConfig{kTarget, "get_adapter_config", "adapter::get_adapter_config"};
constexpr Operation kUpdateConfig{kTarget, "update_adapter_config", "adapter::update_adapter_config"};

std::string adapter_json(const integrations::AgentAdapter& adapter) {
    util::json::Writer writer;
    records::write_json(writer, adapter);
    return writer.take();
}

ApiResult<JsonBody> config_answer(Result<services::agents::AdapterConfig>&& result) {
    auto config = into_api(std::move(result));
    if (!config) return api_fail(std::move(config.error()));
    return JsonBody::raw(records::to_json(records::AdapterConfigView{
        config->project_id, config->adapter_id, records::EmbeddedJson{adapter_json(config->adapter)}}));
}

std::string path_id(const Request& request) { return std::string(request.param("id").value_or("")); }

}  // namespace

Endpoint list_adapters_endpoint() {
    return handle_json(kListAdapters, [](Request&) -> ApiResult<JsonBody> {
        util::json::Writer writer;
        writer.begin_array();
        for (const auto& adapter : integrations::adapter_catalog()) records::write_json(writer, adapter);
        writer.end_array();
        return JsonBody::from(std::move(writer));
    });
}

Endpoint get_adapter_endpoint() {
    return handle_json(kGetAdapter, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id = path_id(request);
        request.span->record({"adapter_id", id});
        const auto* adapter = integrations::find_adapter(id);
        if (!adapter) return api_fail(ApiError::not_found(fmt::format("adapter not found: {}", id)));
        return JsonBody::raw(adapter_json(*adapter));
    }, {.span_params = {"id"}});
}

Endpoint get_adapter_config_endpoint() {
    return handle_json(kGetConfig, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id = path_id(request);
        request.span->record({"project_id", project_id});
        return config_answer(services::agents::get_adapter_config(request.state->db, project_id));
    }, {.span_params = {"id"}});
}

Endpoint update_adapter_config_endpoint() {
    FrameOptions options = with_json_body<records::UpdateAdapterConfigRequest>();
    options.span_params = {"id"};
    return handle_json(kUpdateConfig, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id = path_id(request);
        request.span->record({"project_id", project_id});
        const auto& body = json_body<records::UpdateAdapterConfigRequest>(request);
        return config_answer(services::agents::update_adapter_config(request.state->db, project_id, body.adapter_id));
    }, std::move(options));
}

}  // namespace kestrune::api::handlers

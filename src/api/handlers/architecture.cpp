#include "api/handlers/architecture.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/architecture_bodies.hpp"
#include "api/records/architecture_responses.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/context/architecture.hpp"

namespace kestrune::api::handlers {

namespace {

namespace context = services::context;

constexpr const char* kTarget = "kestrune_lib::api::handlers::architecture";
constexpr Operation kGetInternal{kTarget, "get_architecture_internal", "architecture::get_architecture_internal"};
constexpr Operation kUpdateInternal{kTarget, "update_architecture_internal",
                                    "architecture::update_architecture_internal"};
constexpr Operation kGetMcp{kTarget, "get_architecture_mcp", "architecture::get_architecture_mcp"};

const context::ArchitectureService& documents(const Request& request) { return *request.state->architecture; }

ApiResult<JsonBody> doc_answer(Result<context::ArchitectureDoc> doc) {
    auto answered = into_api(std::move(doc));
    if (!answered) return api_fail(std::move(answered.error()));
    return JsonBody::raw(records::to_json(records::ArchitectureDoc{answered->content, answered->updated_at}));
}

std::string record_project(Request& request, std::string project_id) {
    request.span->record({"project_id", truncate_for_log(query_debug(project_id))});
    return project_id;
}

}  // namespace

Endpoint get_architecture_internal_endpoint() {
    return handle_json(kGetInternal, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id = record_project(request, std::string(*request.param("id")));
        return doc_answer(documents(request).get(kGetInternal.label, project_id));
    });
}

Endpoint update_architecture_internal_endpoint() {
    return handle_json(kUpdateInternal, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id = record_project(request, std::string(*request.param("id")));
        const auto& body = json_body<records::UpdateArchitectureRequest>(request);
        const Actor actor = request_actor(request);
        return doc_answer(
            documents(request).put(kUpdateInternal.label, project_id, body.content, {actor.actor, actor.actor_detail}));
    }, with_json_body<records::UpdateArchitectureRequest>());
}

Endpoint get_architecture_mcp_endpoint() {
    return handle_json(kGetMcp, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id = record_project(request, project_scope(request).project_id);
        return doc_answer(documents(request).get(kGetMcp.label, project_id));
    }, with_project_scope());
}

}  // namespace kestrune::api::handlers

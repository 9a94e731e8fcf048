/*
 * Handles updating and deleting a context node through the node service in the app state. Both
 * handlers first put the route's id on the span, then read the actor and hand both to the service
 * under the operation's label. An update also takes the parsed body and answers with the resulting
 * node, while a deletion answers with an empty 204.
 */
#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/context_node.hpp"
#include "api/query_record.hpp"
#include "api/records/context_node_bodies.hpp"
#include "api/records/context_node_form.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/context/node_service.hpp"

namespace kestrune::api::handlers {

namespace {

namespace context = services::context;

// Has one more segment than the target in context_node.cpp, so a log filter on the exact target of
// one doesn't match the other.
constexpr const char* kWriteTarget = "kestrune_lib::api::handlers::context_node::context_node_write";
constexpr Operation kUpdate{kWriteTarget, "update_context_node", "context_node_write::update_context_node"};
constexpr Operation kDelete{kWriteTarget, "delete_context_node", "context_node_write::delete_context_node"};

// The same service object that the read and create handlers use, borrowed from the state; it must
// be set before a write is served.
const context::ContextNodeService& node_writes(const Request& request) { return *request.state->context_nodes; }

// Returns an owned copy after recording it in debug and plain form. The route must have an `:id`
// segment, as the parameter is dereferenced unchecked.
std::string record_node_id(Request& request) {
    std::string id(*request.param("id"));
    request.span->record({"id", truncate_for_log(query_debug(id))});
    request.span->record({"node_id", truncate_for_log(id)});
    return id;
}

}  // namespace

Endpoint update_context_node_endpoint() {
    return handle_json(kUpdate, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id = record_node_id(request);
        const auto& body = json_body<records::UpdateContextNodeRequest>(request);
        // Filled by position: `active` sits between `content` and `phase_id`, and there is no
        // project id, so these changes name no project to move the node to.
        const context::ContextNodeUpdate changes{body.name,    body.type,   body.scope_level, body.scope_name,
                                                 body.content, body.active, body.phase_id,    body.task_id};
        const Actor actor = request_actor(request);
        auto updated = into_api(node_writes(request).update(kUpdate.label, id, changes, {actor.actor, actor.actor_detail}));
        if (!updated) return api_fail(std::move(updated.error()));
        return JsonBody::raw(records::context_node_json(*updated));
    }, with_json_body<records::UpdateContextNodeRequest>());
}

Endpoint delete_context_node_endpoint() {
    // Uses handle_response, not handle_json as the update does, because the answer needs its own
    // status and has no JSON body.
    return handle_response(kDelete, [](Request& request) -> ApiResult<Response> {
        const std::string id = record_node_id(request);
        const Actor actor = request_actor(request);
        auto removed = into_api(node_writes(request).remove(kDelete.label, id, {actor.actor, actor.actor_detail}));
        if (!removed) return api_fail(std::move(removed.error()));
        // A 204 carries no body: a body here would be read as the start of the next answer.
        return Response::empty(204);
    });
}

}  // namespace kestrune::api::handlers

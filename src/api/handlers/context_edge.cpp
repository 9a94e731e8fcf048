/*
 * Answers the three edge routes by carrying data between HTTP and the edge service held in the app
 * state. A listing takes its node id from the route, a creation takes a parsed body, and a
 * deletion takes the edge id. Every handler calls the service under its operation's label, returns
 * early with the converted error on failure, and otherwise turns the result into the answer. The
 * two writes also pass on the actor read from the request.
 */
#include "api/handlers/context_edge.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/context_edge_bodies.hpp"
#include "api/records/context_edge_form.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/context/edge_service.hpp"

namespace kestrune::api::handlers {

namespace {

namespace context = services::context;

constexpr const char* kEdgeTarget = "kestrune_lib::api::handlers::context_edge";
constexpr Operation kListEdges{kEdgeTarget, "list_edges_for_node", "context_edge::list_edges_for_node"};
constexpr Operation kCreateEdge{kEdgeTarget, "create_context_edge", "context_edge::create_context_edge"};
constexpr Operation kDeleteEdge{kEdgeTarget, "delete_context_edge", "context_edge::delete_context_edge"};

// Dereferenced without a check, so the service must be in the state before a route is served. The
// reference is borrowed from the state and is used within one request.
const context::ContextEdgeService& edges(const Request& request) { return *request.state->context_edges; }

}  // namespace

Endpoint list_edges_for_node_endpoint() {
    FrameOptions options;
    // The parameter is named to the frame here and the handler makes no span record of its own;
    // the delete handler records its id by hand.
    options.span_params = {"node_id"};
    return handle_json(kListEdges, [](Request& request) -> ApiResult<JsonBody> {
        // The dereference relies on the route pattern having a `:node_id` segment.
        const std::string node_id(*request.param("node_id"));
        auto listed = into_api(edges(request).list_for_node(kListEdges.label, node_id));
        if (!listed) return api_fail(std::move(listed.error()));
        return JsonBody::raw(records::context_edges_json(*listed));
    }, std::move(options));
}

Endpoint create_context_edge_endpoint() {
    return handle_response(kCreateEdge, [](Request& request) -> ApiResult<Response> {
        // The type must match the one given to with_json_body at the end of this call, which puts
        // the parsed body in place before the handler runs.
        const auto& body = json_body<records::CreateContextEdgeRequest>(request);
        // Filled by position: source, then target. Swapping the two would turn the edge round.
        const context::NewManualEdge edge{body.source_node_id, body.target_node_id, body.relationship};
        const Actor actor = request_actor(request);
        auto created = into_api(edges(request).create(kCreateEdge.label, edge, write_actor(actor)));
        if (!created) return api_fail(std::move(created.error()));
        return Response::json(201, records::context_edge_json(*created));
    }, with_json_body<records::CreateContextEdgeRequest>());
}

Endpoint delete_context_edge_endpoint() {
    return handle_response(kDeleteEdge, [](Request& request) -> ApiResult<Response> {
        const Actor actor = request_actor(request);
        const std::string id(*request.param("id"));
        // Recorded before the service call, so a failed removal has its id on the span too: once
        // in debug form, once as plain text.
        request.span->record({"id", truncate_for_log(query_debug(id))});
        request.span->record({"edge_id", truncate_for_log(id)});
        auto removed = into_api(edges(request).remove(kDeleteEdge.label, id, write_actor(actor)));
        if (!removed) return api_fail(std::move(removed.error()));
        // A 204 carries no body: a body here would be read as the start of the next answer.
        return Response::empty(204);
    });
}

}  // namespace kestrune::api::handlers

/*
 * Serves the list, get and create routes for context nodes through the node service in the app
 * state. Query and body parsing is attached as options when an endpoint is built, so a handler
 * starts from typed values. It then calls the service with its operation's label and either
 * returns the converted error or serializes what came back. The list streams its page through a
 * JSON writer, while get and create send the node's ready JSON text.
 */
#include "api/handlers/context_node.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/pagination.hpp"
#include "api/query_record.hpp"
#include "api/records/context_node_bodies.hpp"
#include "api/records/context_node_form.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/context/node_service.hpp"
#include "util/json/page.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace context = services::context;

constexpr const char* kTarget = "kestrune_lib::api::handlers::context_node";
constexpr Operation kList{kTarget, "list_context_nodes", "context_node::list_context_nodes"};
constexpr Operation kGet{kTarget, "get_context_node", "context_node::get_context_node"};
constexpr Operation kCreate{kTarget, "create_context_node", "context_node::create_context_node"};

// Borrowed from the state and not checked for null, so the service must be set before these routes
// are served.
const context::ContextNodeService& nodes(const Request& request) { return *request.state->context_nodes; }

// Called by write_page for an element of the page. The node's members go into an object that is
// still open, so the two list-only keys land beside them at the same level, not in a nested
// object.
void write_list_item(util::json::Writer& writer, const context::ContextNodeListItem& item) {
    writer.begin_object();
    records::write_context_node_members(writer, item.node);
    writer.member("source", item.source);
    writer.member("agent_hidden", item.agent_hidden);
    writer.end_object();
}

}  // namespace

Endpoint list_context_nodes_endpoint() {
    FrameOptions options;
    options.span_params = {"project_id"};
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        // Works because with_query below wraps the same type; the two must be changed together.
        const auto& pagination = query_of<PaginationParams>(request);
        request.span->record({"pagination", truncate_for_log(query_debug_form(pagination))});
        // The size comes from page_size(), not from a raw query field, while the cursor `after` is
        // handed on as the query holds it.
        auto page = into_api(nodes(request).list(kList.label, std::string(*request.param("project_id")),
                                                 pagination.page_size(), pagination.after));
        if (!page) return api_fail(std::move(page.error()));
        util::json::Writer writer;
        util::json::write_page(writer, page->data, page->next_cursor, page->has_more, write_list_item);
        return JsonBody::from(std::move(writer));
    }, with_query<PaginationParams>(std::move(options)));
}

Endpoint get_context_node_endpoint() {
    return handle_json(kGet, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        // Both forms are put on the span before the lookup, so a request for an unknown node can
        // still be traced by its id.
        request.span->record({"id", truncate_for_log(query_debug(id))});
        request.span->record({"node_id", truncate_for_log(id)});
        auto node = into_api(nodes(request).get(kGet.label, id));
        if (!node) return api_fail(std::move(node.error()));
        return JsonBody::raw(records::context_node_json(*node));
    });
}

Endpoint create_context_node_endpoint() {
    return handle_response(kCreate, [](Request& request) -> ApiResult<Response> {
        const auto& body = json_body<records::CreateContextNodeRequest>(request);
        // Filled by position, with project_id first. The update's struct in context_node_write.cpp
        // has another layout, so the two lists can't be copied from one to the other.
        const context::ContextNodeCreate node{body.project_id, body.name,    body.type,     body.scope_level,
                                              body.scope_name, body.content, body.phase_id, body.task_id};
        const Actor actor = request_actor(request);
        auto created = into_api(nodes(request).create(kCreate.label, node, {actor.actor, actor.actor_detail}));
        if (!created) return api_fail(std::move(created.error()));
        // The status is set here, which is why this endpoint uses handle_response; a JsonBody
        // handler returns a body without a status.
        return Response::json(201, records::context_node_json(*created));
    }, with_json_body<records::CreateContextNodeRequest>());
}

}  // namespace kestrune::api::handlers

/*
 * Answers the agents' read routes for one node, a page of nodes, a node's neighbours and the
 * context pointers. Every endpoint installs the project scope, and handlers take the project id
 * from it, except that the pointer route compares it with the id in the query. Reads go through
 * free functions given the database and the operation's label, not through a service object. A
 * result is then written key by key into a JSON writer whose contents become the body, and an
 * error ends the request before any writing starts.
 */
#include "api/handlers/context_node_mcp.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/pagination.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/context_edge_form.hpp"
#include "api/records/context_node_form.hpp"
#include "api/records/context_queries.hpp"
#include "api/records/context_responses.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/context/context_pointers.hpp"
#include "services/context/node_reads.hpp"
#include "util/json/page.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace context = services::context;

constexpr const char* kTarget = "kestrune_lib::api::handlers::context_node_mcp";
constexpr Operation kGet{kTarget, "get_context_node_mcp", "context_node_mcp::get_context_node_mcp"};
constexpr Operation kList{kTarget, "list_context_nodes_mcp", "context_node_mcp::list_context_nodes_mcp"};
constexpr Operation kNeighbors{kTarget, "get_context_node_neighbors_mcp",
                               "context_node_mcp::get_context_node_neighbors_mcp"};
constexpr Operation kPointers{kTarget, "resolve_context_pointers_mcp", "context_node_mcp::resolve_context_pointers_mcp"};
constexpr std::string_view kScopeTokenMismatch = "project token does not match requested project";

// The element callback for the page. It writes the node's own members and nothing more, unlike the
// internal list, which adds two keys.
void write_node_object(util::json::Writer& writer, const db::queries::ContextNode& node) {
    writer.begin_object();
    records::write_context_node_members(writer, node);
    writer.end_object();
}

// Optional parts are left out when unset and are not written as null. For example, a view with
// chunk 2 of 5 and neither outline nor sections gets the node's members, `truncated`, `"chunk":2`
// and `"chunk_count":5`.
void write_view(util::json::Writer& writer, const context::ContextNodeView& view) {
    writer.begin_object();
    records::write_context_node_members(writer, view.node);
    writer.member("truncated", view.truncated);
    // Tests whether the outline is set, not whether it has entries: a set but empty outline is
    // written as `[]`, so a reader can tell it from an absent one.
    if (view.outline) {
        writer.key("outline").begin_array();
        for (const auto& entry : *view.outline) {
            writer.begin_object();
            writer.member("section_id", entry.section_id);
            writer.member("heading", entry.heading);
            writer.member("level", entry.level);
            writer.member("approx_tokens", entry.approx_tokens);
            writer.end_object();
        }
        writer.end_array();
    }
    if (view.sections_returned) {
        writer.key("sections_returned").begin_array();
        for (const auto& id : *view.sections_returned) writer.value(id);
        writer.end_array();
    }
    if (view.chunk) writer.member("chunk", *view.chunk);
    // The cast gives the writer one fixed-width type, whatever integer type the view uses for its
    // count.
    if (view.chunk_count) writer.member("chunk_count", static_cast<std::uint64_t>(*view.chunk_count));
    writer.end_object();
}

// Keys in ascending byte order at every level.
void write_neighbors(util::json::Writer& writer, const context::NodeNeighbors& neighbors) {
    // Nothing sorts the keys later: their order is the order of the calls below. A new key must go
    // in at its place, so a `limit` inside `governs` would belong between `files` and `nodes`.
    const auto& governs = neighbors.governs;
    writer.begin_object();
    writer.key("governs").begin_object();
    writer.member("capped", governs.capped);
    writer.key("files").begin_array();
    for (const auto& file : governs.files) writer.value(file);
    writer.end_array();
    writer.key("nodes").begin_array();
    // Inside a node the order is id, kind, name, source_file. The nodes themselves keep the order
    // in which the read returned them.
    for (const auto& node : governs.nodes) {
        writer.begin_object();
        writer.member("id", node.id);
        writer.member("kind", node.kind);
        writer.member("name", node.name);
        writer.member("source_file", node.source_file);
        writer.end_object();
    }
    writer.end_array();
    // `total` comes before `total_files` because a string sorts ahead of a longer one that starts
    // with it.
    writer.member("total", static_cast<std::uint64_t>(governs.total));
    writer.member("total_files", static_cast<std::uint64_t>(governs.total_files));
    // Closes `governs`; the keys from here on belong to the outer object and start their own
    // ascending run: governs, inbound, node_id, outbound.
    writer.end_object();
    writer.key("inbound").begin_array();
    // The sorted serializer is needed here, as the key order has to hold inside an edge as well.
    for (const auto& edge : neighbors.edges.inbound) records::serialize_context_edge_sorted(writer, edge);
    writer.end_array();
    writer.member("node_id", neighbors.node_id);
    writer.key("outbound").begin_array();
    for (const auto& edge : neighbors.edges.outbound) records::serialize_context_edge_sorted(writer, edge);
    writer.end_array();
    writer.end_object();
}

}  // namespace

Endpoint get_context_node_mcp_endpoint() {
    return handle_json(kGet, [](Request& request) -> ApiResult<JsonBody> {
        // Available because with_project_scope is among the options below. Taking the project from
        // the scope means that no request parameter can choose another one.
        const std::string& project_id = project_scope(request).project_id;
        // A missing route parameter becomes an empty id and goes to the read like any other, so
        // this line can't fail.
        const std::string id(request.param("id").value_or(""));
        const auto& query = query_of<records::GetNodeQuery>(request);
        request.span->record({"project_id", truncate_for_log(query_debug(project_id))});
        request.span->record({"id", truncate_for_log(query_debug(id))});
        request.span->record({"q", truncate_for_log(query_debug_form(query))});
        request.span->record({"node_id", truncate_for_log(id)});
        // An absent `full` counts as false. `sections` and `chunk` are passed on as the query
        // holds them, so the read itself decides what their absence means.
        const context::NodeViewRequest wanted{query.sections, query.full.value_or(false), query.chunk};
        // The project id goes along with the node id because the node id alone doesn't say whether
        // the node belongs to the token's project.
        auto view = into_api(context::read_node_view(request.state->db, kGet.label, project_id, id, wanted));
        if (!view) return api_fail(std::move(view.error()));
        util::json::Writer writer;
        write_view(writer, *view);
        return JsonBody::from(std::move(writer));
    }, with_query<records::GetNodeQuery>(with_project_scope()));
}

Endpoint list_context_nodes_mcp_endpoint() {
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        const std::string& project_id = project_scope(request).project_id;
        const auto& pagination = query_of<PaginationParams>(request);
        request.span->record({"project_id", truncate_for_log(query_debug(project_id))});
        request.span->record({"pagination", truncate_for_log(query_debug_form(pagination))});
        // Takes the page size and cursor in the same way as the internal list, but reads active
        // nodes of the scope's project.
        auto page = into_api(context::read_active_node_page(request.state->db, kList.label, project_id,
                                                            pagination.page_size(), pagination.after));
        if (!page) return api_fail(std::move(page.error()));
        util::json::Writer writer;
        util::json::write_page(writer, page->data, page->next_cursor, page->has_more, write_node_object);
        return JsonBody::from(std::move(writer));
    }, with_query<PaginationParams>(with_project_scope()));
}

Endpoint get_context_node_neighbors_mcp_endpoint() {
    return handle_json(kNeighbors, [](Request& request) -> ApiResult<JsonBody> {
        const std::string& project_id = project_scope(request).project_id;
        const std::string id(request.param("id").value_or(""));
        request.span->record({"project_id", truncate_for_log(query_debug(project_id))});
        request.span->record({"id", truncate_for_log(query_debug(id))});
        request.span->record({"node_id", truncate_for_log(id)});
        // Governed files and nodes and the edges of both directions arrive in one result, so there
        // is a single failure to handle before writing.
        auto neighbors = into_api(context::read_node_neighbors(request.state->db, kNeighbors.label, project_id, id));
        if (!neighbors) return api_fail(std::move(neighbors.error()));
        util::json::Writer writer;
        write_neighbors(writer, *neighbors);
        return JsonBody::from(std::move(writer));
    }, with_project_scope());
}

Endpoint resolve_context_pointers_mcp_endpoint() {
    return handle_json(kPointers, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::ResolveContextQuery>(request);
        // This is the project asked for, not the token's. It is recorded before the comparison, so
        // a refused request shows it on the span.
        request.span->record({"project_id", truncate_for_log(query_debug(query.project_id))});
        request.span->record({"params", truncate_for_log(query_debug_form(query))});
        // Refused before the lock: a token of one project learns nothing of another.
        if (query.project_id != project_scope(request).project_id) {
            // Already an API error, so it skips the into_api conversion that service results go
            // through.
            return api_fail(ApiError::forbidden(std::string(kScopeTokenMismatch)));
        }
        // Both fields narrow the map and come straight from the query; they are separate from
        // `scope`, which carries the text to resolve.
        const context::ProjectMapFilter filter{query.map_kind, query.map_scope_level};
        // An absent `include_hidden` counts as false, so hidden entries have to be asked for.
        auto map = into_api(context::resolve_context_pointers_locked(request.state->db, kPointers.label,
                                                                     query.project_id, query.scope, filter,
                                                                     query.include_hidden.value_or(false)));
        if (!map) return api_fail(std::move(map.error()));
        util::json::Writer writer;
        records::write_json(writer, *map);
        return JsonBody::from(std::move(writer));
    }, with_query<records::ResolveContextQuery>(with_project_scope()));
}

}  // namespace kestrune::api::handlers

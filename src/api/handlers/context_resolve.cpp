/*
 * Resolves the context that applies to a scope text and answers with rules, specs and standards as
 * three groups. The internal and the agents' route differ in their query types, span records and
 * the agents' project check, then meet in one helper. That helper runs the resolution, converts an
 * error or embeds the nodes' JSON in the answer. The check has to come before the helper, which
 * does none itself.
 */
#include "api/handlers/context_resolve.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/context_node_form.hpp"
#include "api/records/context_queries.hpp"
#include "api/records/context_responses.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/context/context_resolve.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace context = services::context;

// The targets name the context_node and context_node_mcp handlers, not this file, so log filters
// on those targets cover these two operations as well.
constexpr Operation kResolveContext{"kestrune_lib::api::handlers::context_node", "resolve_context",
                                    "context_node::resolve_context"};
constexpr Operation kResolveContextMcp{"kestrune_lib::api::handlers::context_node_mcp", "resolve_context_mcp",
                                       "context_node_mcp::resolve_context_mcp"};
constexpr std::string_view kScopeTokenMismatch = "project token does not match requested project";

// Renders a node to JSON text and wraps it, so the answer's writer can embed it without knowing
// the node's fields. Order is kept, and an empty group gives an empty vector.
std::vector<records::EmbeddedJson> embedded_nodes(const std::vector<context::ContextNode>& nodes) {
    std::vector<records::EmbeddedJson> out;
    out.reserve(nodes.size());
    for (const auto& node : nodes) out.push_back(records::EmbeddedJson{records::context_node_json(node)});
    return out;
}

// Takes the operation as a parameter so that the resolution runs under the label of the route that
// was called.
ApiResult<JsonBody> scoped_answer(const Request& request, const Operation& operation, const std::string& project_id,
                                  const std::string& scope) {
    auto grouped = into_api(context::resolve_scoped_context(request.state->db, operation.label, project_id, scope));
    if (!grouped) return api_fail(std::move(grouped.error()));
    // Filled by position from three values of one type, so a swapped pair would compile and put
    // nodes under the wrong heading.
    const records::ResolvedContext answer{embedded_nodes(grouped->rules), embedded_nodes(grouped->specs),
                                          embedded_nodes(grouped->standards)};
    util::json::Writer writer;
    records::write_json(writer, answer);
    return JsonBody::from(std::move(writer));
}

}  // namespace

Endpoint resolve_context_endpoint() {
    return handle_json(kResolveContext, [](Request& request) -> ApiResult<JsonBody> {
        // The type named here and the one in with_query below must stay the same.
        const auto& query = query_of<records::ResolveContextQuery>(request);
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        return scoped_answer(request, kResolveContext, query.project_id, query.scope);
    }, with_query<records::ResolveContextQuery>());
}

Endpoint resolve_context_mcp_endpoint() {
    return handle_json(kResolveContextMcp, [](Request& request) -> ApiResult<JsonBody> {
        // The agents' route has a query type of its own, so a change to the internal route's
        // parameters doesn't alter this one.
        const auto& query = query_of<records::ResolveContextMcpQuery>(request);
        // Recorded ahead of the comparison, so a refused request leaves the project it asked for
        // on the span.
        request.span->record({"project_id", truncate_for_log(query_debug(query.project_id))});
        request.span->record({"params", truncate_for_log(query_debug_form(query))});
        // A token opens its own project only: refused before the lock is taken or a node read.
        if (query.project_id != project_scope(request).project_id) {
            return api_fail(ApiError::forbidden(std::string(kScopeTokenMismatch)));
        }
        // The two project ids are equal at this point, so passing the query's is the same as
        // passing the token's.
        return scoped_answer(request, kResolveContextMcp, query.project_id, query.scope);
    }, with_query<records::ResolveContextMcpQuery>(with_project_scope()));
}

}  // namespace kestrune::api::handlers

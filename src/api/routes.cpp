#include "api/routes.hpp"

#include "api/cors.hpp"
#include "api/local_token.hpp"
#include "api/loopback_host.hpp"
#include "api/project_ownership.hpp"
#include "api/project_scope.hpp"
#include "api/request_log.hpp"
#include "api/routes/account_sharing_routes.hpp"
#include "api/routes/activity_routes.hpp"
#include "api/routes/context_routes.hpp"
#include "api/routes/hook_agent_routes.hpp"
#include "api/routes/mcp_routes.hpp"
#include "api/routes/project_plan_routes.hpp"
#include "api/routes/receipt_routes.hpp"
#include "api/trace_layer.hpp"
#include "api/ui_capability.hpp"
#include "api/unseen_answer.hpp"

namespace kestrune::api {

namespace {
Outcome health(Request&) { return Response::json(200, R"({"status":"ok"})"); }

// The resource groups of the internal set, in registration order; GET /agents comes first.
using GroupBuilder = Router (*)();
constexpr GroupBuilder kInternalGroups[] = {
    routes::agent_routes,
    routes::project_routes,
    routes::phase_routes,
    routes::task_routes,
    routes::active_ticket_routes,
    routes::task_report_routes,
    routes::receipt_routes,
    routes::decision_routes,
    routes::architecture_routes,
    routes::context_node_routes,
    routes::context_edge_routes,
    routes::edge_change_routes,
    routes::file_mapping_routes,
    routes::hook_definition_routes,
    routes::hook_event_routes,
    routes::search_routes,
    routes::version_history_routes,
    routes::adapter_routes,
    routes::assistant_routes,
    routes::account_routes,
    routes::change_routes,
    routes::taxonomy_routes,
    routes::import_routes,
    routes::drift_routes,
    routes::enforcement_routes,
    routes::topology_routes,
    routes::active_project_routes,
    routes::sharing_routes,
    routes::activity_routes,
};

Router internal_set() {
    Router merged;
    for (GroupBuilder build : kInternalGroups) {
        Router group = build();
        // The hook-event routes carry their own, stricter Host check (a missing Host is refused
        // there too) with the text hook commands are known by.
        if (build != routes::hook_event_routes) guard_foreign_host(group);
        merged.merge(std::move(group));
    }
    return guard_internal_set(std::move(merged));
}
}  // namespace

Router guard_hook_event_group(Router group) {
    group.route_layer(require_loopback_host, std::string(kLoopbackHostGuard));
    group.body_limit(kHookEventBodyLimit);
    return group;
}

void guard_foreign_host(Router& group) { group.route_layer(refuse_foreign_host, std::string(kForeignHostGuard)); }

void guard_ui_capability(Router& group) { group.route_layer(require_ui_capability, std::string(kUiCapabilityGuard)); }

Router developer_only(Router& (Router::*method)(std::string_view, Endpoint), std::string_view path, Endpoint endpoint) {
    Router group;
    (group.*method)(path, std::move(endpoint));
    guard_ui_capability(group);
    return group;
}

Router guard_internal_set(Router merged) {
    merged.route_layer(require_internal_project_owner, std::string(kProjectOwnerGuard));
    merged.route_layer(require_local_token, std::string(kLocalTokenGuard));
    return merged;
}

Router guard_mcp_set(Router merged) {
    guard_foreign_host(merged);
    merged.route_layer(require_mcp_project_owner, std::string(kProjectOwnerGuard));
    merged.route_layer(require_project_token, std::string(kProjectTokenGuard));
    // Whoever wrote a text, the agent reads what the page shows of it.
    merged.layer(leave_out_unseen_chars);
    return merged;
}

Router assemble_top(Router internal, Router mcp, std::shared_ptr<app::AppState> state) {
    Router top;
    top.get(kHealthPath, health);
    guard_foreign_host(top);
    top.nest(kInternalPrefix, std::move(internal));
    top.nest(kMcpPrefix, std::move(mcp));
    top.with_state(std::move(state));
    // Innermost first: the request log sees every answer the router gives, refusals included.
    top.layer(request_log_layer);
    top.layer(trace_layer);
    top.layer(cors_layer);
    return top;
}

void install_page_fallback(Router& router, Endpoint page) {
    router.fallback([page = std::move(page)](Request& request) -> Outcome {
        const std::string_view path = request.http.path;
        if (path.starts_with("/api/") || path.starts_with("/ipc/") || path == "/api" || path == "/ipc") {
            return Response::empty(404);
        }
        // The page is the program's own: a site whose name was rebound to 127.0.0.1 gets none of it.
        return refuse_foreign_host(request, page);
    });
}

Router build_router(std::shared_ptr<app::AppState> state) {
    return assemble_top(internal_set(), guard_mcp_set(routes::mcp_routes()), std::move(state));
}

}  // namespace kestrune::api

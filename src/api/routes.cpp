#include "api/routes.hpp"

#include "api/cors.hpp"
#include "api/handlers/active_project.hpp"
#include "api/handlers/mcp_activity.hpp"
#include "api/project_scope.hpp"
#include "api/local_token.hpp"
#include "api/loopback_host.hpp"
#include "api/request_log.hpp"
#include "api/trace_layer.hpp"

namespace kestrune::api {

namespace {
Outcome health(Request&) { return Response::json(200, R"({"status":"ok"})"); }

// The resource groups of the internal set, in registration order; each route table adds its
// group here.
Router internal_set() {
    Router merged;
    merged.merge(guard_hook_event_group(Router{}));
    Router active_project;
    handlers::add_active_project_routes(active_project);
    merged.merge(std::move(active_project));
    return guard_internal_set(std::move(merged));
}

// The MCP set: its routes, then POST /activity, then the project-token check over all of them.
Router mcp_set() {
    Router set;
    set.post("/activity", handlers::mcp_activity_endpoint());
    return guard_mcp_set(std::move(set));
}
}  // namespace

Router guard_hook_event_group(Router group) {
    group.route_layer(require_loopback_host, std::string(kLoopbackHostGuard));
    group.body_limit(kHookEventBodyLimit);
    return group;
}

Router guard_internal_set(Router merged) {
    merged.route_layer(require_local_token, std::string(kLocalTokenGuard));
    return merged;
}

Router guard_mcp_set(Router merged) {
    merged.route_layer(require_project_token, std::string(kProjectTokenGuard));
    return merged;
}

Router assemble_top(Router internal, Router mcp, std::shared_ptr<app::AppState> state) {
    Router top;
    top.get(kHealthPath, health);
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
        return page(request);
    });
}

Router build_router(std::shared_ptr<app::AppState> state) { return assemble_top(internal_set(), mcp_set(), std::move(state)); }

}  // namespace kestrune::api

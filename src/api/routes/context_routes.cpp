#include "api/routes/context_routes.hpp"

#include "api/handlers/agent_map.hpp"
#include "api/handlers/context_edge.hpp"
#include "api/handlers/context_node.hpp"
#include "api/handlers/context_resolve.hpp"
#include "api/handlers/edge_change.hpp"
#include "api/handlers/enforcement.hpp"
#include "api/handlers/file_mapping.hpp"
#include "api/handlers/project_history.hpp"
#include "api/handlers/rollback.hpp"
#include "api/handlers/search.hpp"
#include "api/handlers/topology.hpp"
#include "api/handlers/version.hpp"
#include "api/routes.hpp"

namespace kestrune::api::routes {

Router context_node_routes() {
    Router group;
    group.post("/context-nodes", handlers::create_context_node_endpoint());
    group.get("/context-nodes/:id", handlers::get_context_node_endpoint());
    group.put("/context-nodes/:id", handlers::update_context_node_endpoint());
    // Deleting guidance is the developer's act: the local token alone is also in agents' hands.
    Router developer_acts;
    developer_acts.del("/context-nodes/:id", handlers::delete_context_node_endpoint());
    guard_ui_capability(developer_acts);
    group.merge(std::move(developer_acts));
    group.get("/project/:project_id/context-nodes", handlers::list_context_nodes_endpoint());
    group.get("/project/:project_id/agent-map", handlers::agent_map_endpoint());
    group.get("/context-resolve", handlers::resolve_context_endpoint());
    return group;
}

Router context_edge_routes() {
    Router group;
    group.post("/context-edges", handlers::create_context_edge_endpoint());
    // A deletion is the developer's act: the local token alone is also in agents' hands.
    Router deletion;
    deletion.del("/context-edges/:id", handlers::delete_context_edge_endpoint());
    guard_ui_capability(deletion);
    group.merge(std::move(deletion));
    group.get("/context-nodes/:node_id/edges", handlers::list_edges_for_node_endpoint());
    return group;
}

Router edge_change_routes() {
    Router group;
    group.get("/projects/:project_id/edge-changes", handlers::list_edge_changes_endpoint());
    group.post("/projects/:project_id/edges/rederive", handlers::rederive_edges_endpoint());
    // Settling a proposal is the developer's decision: the local token alone is also in agents' hands.
    Router verdicts;
    verdicts.post("/edge-changes/:id/accept", handlers::accept_edge_change_endpoint());
    verdicts.post("/edge-changes/:id/reject", handlers::reject_edge_change_endpoint());
    guard_ui_capability(verdicts);
    group.merge(std::move(verdicts));
    return group;
}

Router file_mapping_routes() {
    Router group;
    group.post("/file-mappings", handlers::create_file_mapping_endpoint());
    // A deletion is the developer's act: the local token alone is also in agents' hands.
    Router deletion;
    deletion.del("/file-mappings/:id", handlers::delete_file_mapping_endpoint());
    guard_ui_capability(deletion);
    group.merge(std::move(deletion));
    group.get("/project/:project_id/file-mappings", handlers::list_file_mappings_endpoint());
    return group;
}

Router search_routes() {
    Router group;
    group.get("/search", handlers::search_specs_endpoint());
    return group;
}

Router version_history_routes() {
    Router group;
    group.get("/version/events", handlers::version_events_endpoint());
    group.get("/project/:project_id/history", handlers::project_history_endpoint());
    // A snapshot body holds every project's whole plan and MCP token, and a rollback rewrites
    // every project's plan: the developer's page alone reads, hands in and restores them, never a
    // caller with only the local token, which agents hold too.
    Router snapshots;
    snapshots.post("/version/snapshot", handlers::create_snapshot_endpoint());
    snapshots.get("/version/plan", handlers::current_plan_endpoint());
    snapshots.get("/version/snapshots", handlers::list_snapshots_endpoint());
    snapshots.post("/version/rollback", handlers::rollback_to_snapshot_endpoint());
    guard_ui_capability(snapshots);
    group.merge(std::move(snapshots));
    return group;
}

Router topology_routes() {
    Router group;
    group.get("/project/:project_id/topology", handlers::list_topology_endpoint());
    group.get("/project/:project_id/topology/node/:node_id", handlers::get_topology_node_endpoint());
    group.get("/project/:project_id/topology/summary", handlers::get_topology_summary_endpoint());
    group.get("/project/:project_id/topology/runs", handlers::list_topology_runs_endpoint());
    group.post("/project/:project_id/topology/rebuild", handlers::post_topology_rebuild_endpoint());
    group.get("/project/:project_id/topology/events", handlers::topology_events_endpoint());
    return group;
}

namespace {
// A collection of its own, so that the UI-capability check does not reach the reads registered
// before it: only the page settles proposals.
Router proposal_settlement_routes() {
    Router group;
    group.post("/enforcement/proposals/:id/accept", handlers::accept_proposal_endpoint());
    group.post("/enforcement/proposals/:id/reject", handlers::reject_proposal_endpoint());
    guard_ui_capability(group);
    return group;
}
}  // namespace

Router enforcement_routes() {
    Router group;
    group.get("/enforcement/coverage", handlers::coverage_endpoint());
    group.get("/enforcement/proposals", handlers::proposals_endpoint());
    group.merge(proposal_settlement_routes());
    return group;
}

}  // namespace kestrune::api::routes

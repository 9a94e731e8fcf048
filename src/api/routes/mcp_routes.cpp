/*
 * Binds the paths of the MCP set to their handlers in one flat router, built afresh on each call
 * and returned by value. Nothing here guards, merges or inspects a request: an endpoint factory
 * yields the handler, and the group stores it under method and path. Several paths also exist in
 * the internal groups with a different factory; POST /task, for example, uses
 * create_task_mcp_endpoint here and create_task_endpoint in task_routes(), so changing one binding
 * leaves the other as it was.
 */
#include "api/routes/mcp_routes.hpp"

#include "api/handlers/architecture.hpp"
#include "api/handlers/active_ticket.hpp"
#include "api/handlers/context_node_mcp.hpp"
#include "api/handlers/context_resolve.hpp"
#include "api/handlers/decision.hpp"
#include "api/handlers/drift.hpp"
#include "api/handlers/enforcement.hpp"
#include "api/handlers/hook_definitions.hpp"
#include "api/handlers/mcp_activity.hpp"
#include "api/handlers/phase.hpp"
#include "api/handlers/project_settings.hpp"
#include "api/handlers/projects.hpp"
#include "api/handlers/receipt_justify.hpp"
#include "api/handlers/related_projects.hpp"
#include "api/handlers/search.hpp"
#include "api/handlers/staleness_mcp.hpp"
#include "api/handlers/task_comment.hpp"
#include "api/handlers/task_report.hpp"
#include "api/handlers/task_mcp.hpp"
#include "api/handlers/topology.hpp"
#include "api/handlers/version.hpp"
#include "api/handlers/work_intent.hpp"

namespace kestrune::api::routes {

Router mcp_routes() {
    Router group;
    group.get("/project", handlers::get_project_mcp_endpoint());
    group.get("/project/phases", handlers::list_phases_mcp_endpoint());
    // The set reads phases but does not create, change or delete them; those routes are in
    // phase_routes(). GET /phase/7 captures the 7 as id and GET /phase/7/tasks as phase_id, so a
    // handler moved between the paths must look for the other name.
    group.get("/phase/:id", handlers::get_phase_mcp_endpoint());
    group.get("/phase/:phase_id/tasks", handlers::list_tasks_mcp_endpoint());
    group.post("/task", handlers::create_task_mcp_endpoint());
    group.get("/task/:id", handlers::get_task_mcp_endpoint());
    group.put("/task/:id", handlers::update_task_mcp_endpoint());
    group.get("/task/:id/comments", handlers::list_task_comments_mcp_endpoint());
    group.post("/task/:id/comments", handlers::create_task_comment_mcp_endpoint());
    // Decisions can be created and listed here, while reading, updating or deleting a single one
    // by id is left to decision_routes().
    group.post("/decision", handlers::create_decision_mcp_endpoint());
    group.get("/project/decisions", handlers::list_decisions_mcp_endpoint());
    group.get("/project/hooks", handlers::list_hooks_mcp_endpoint());
    group.get("/hooks", handlers::hooks_by_trigger_mcp_endpoint());
    group.get("/project/context-nodes", handlers::list_context_nodes_mcp_endpoint());
    group.get("/project/staleness", handlers::get_staleness_mcp_endpoint());
    group.get("/spec/node/:id", handlers::get_context_node_mcp_endpoint());
    group.get("/spec/node/:id/neighbors", handlers::get_context_node_neighbors_mcp_endpoint());
    group.get("/context-pointers", handlers::resolve_context_pointers_mcp_endpoint());
    group.get("/context-resolve", handlers::resolve_context_mcp_endpoint());
    group.get("/search", handlers::search_specs_mcp_endpoint());
    group.get("/version/events", handlers::version_events_mcp_endpoint());
    group.get("/project/topology", handlers::list_topology_mcp_endpoint());
    // The node segment keeps ids apart from the sibling literals: a node with the id runs is
    // reached at /project/topology/node/runs and cannot be taken for the run list.
    group.get("/project/topology/node/:node_id", handlers::get_topology_node_mcp_endpoint());
    group.get("/project/topology/summary", handlers::get_topology_summary_mcp_endpoint());
    group.get("/project/topology/runs", handlers::list_topology_runs_mcp_endpoint());
    group.post("/project/topology/rebuild", handlers::post_topology_rebuild_mcp_endpoint());
    group.get("/project/topology/events", handlers::topology_events_mcp_endpoint());
    group.get("/project/active-ticket", handlers::get_active_ticket_mcp_endpoint());
    group.put("/project/active-ticket", handlers::set_active_ticket_mcp_endpoint());
    group.post("/work-intent", handlers::create_work_intent_mcp_endpoint());
    group.post("/receipts/:id/justify", handlers::justify_receipt_mcp_endpoint());
    group.get("/tasks/:task_id/reports", handlers::list_task_reports_mcp_endpoint());
    group.post("/tasks/:task_id/reports", handlers::create_task_report_mcp_endpoint());
    group.get("/project/settings", handlers::get_settings_mcp_endpoint());
    group.put("/project/settings", handlers::set_settings_mcp_endpoint());
    // This set can run a check and list the reports; setting the baseline and acknowledging a
    // report are in drift_routes().
    group.post("/drift/check", handlers::run_drift_check_mcp_endpoint());
    group.get("/drift/reports", handlers::list_drift_reports_mcp_endpoint());
    group.get("/enforcement/coverage", handlers::coverage_mcp_endpoint());
    group.get("/architecture", handlers::get_architecture_mcp_endpoint());
    group.get("/project/related-projects", handlers::list_related_projects_mcp_endpoint());
    group.post("/activity", handlers::mcp_activity_endpoint());
    return group;
}

}  // namespace kestrune::api::routes

/*
 * Builds one router per resource and hands it back by value for the caller to merge. Access
 * differs within a group, so routes that need more than the local token are put in a small router
 * first, checked there with guard_ui_capability or built by developer_only, and then merged into
 * the group. That order matters, since the check covers the routes a router holds at the time of
 * the call.
 */
#include "api/routes/project_plan_routes.hpp"

#include "api/handlers/active_ticket.hpp"
#include "api/handlers/architecture.hpp"
#include "api/handlers/decision.hpp"
#include "api/handlers/phase.hpp"
#include "api/handlers/projects.hpp"
#include "api/handlers/related_projects.hpp"
#include "api/handlers/task.hpp"
#include "api/handlers/task_comment.hpp"
#include "api/handlers/task_report.hpp"
#include "api/handlers/taxonomy.hpp"
#include "api/handlers/work_intent.hpp"
#include "api/routes.hpp"

namespace kestrune::api::routes {

namespace {
// Registered after the project routes so that the UI-capability check covers only its first two.
Router related_project_routes() {
    Router group;
    group.post("/projects/:project_id/related-projects", handlers::add_related_project_endpoint());
    group.del("/projects/:project_id/related-projects/:related_id", handlers::remove_related_project_endpoint());
    // Moving this call below the GET would make reading the list need the UI capability too, as
    // the GET shares its path with the POST but not its check.
    guard_ui_capability(group);
    group.get("/projects/:project_id/related-projects", handlers::list_related_projects_endpoint());
    return group;
}
}  // namespace

Router project_routes() {
    Router group;
    // Deleting a project erases data and rotating its token cuts agents off: both are the
    // developer's acts, so the local token that agents' hooks hold is not enough for them.
    Router developer_acts;
    developer_acts.del("/project/:id", handlers::delete_project_endpoint());
    developer_acts.post("/project/:id/rotate-mcp-token", handlers::rotate_mcp_token_endpoint());
    // Called while the router holds just the delete and the token rotation. Called on the group
    // after the merge, it would also cover listing, creating, reading and updating projects.
    guard_ui_capability(developer_acts);
    group.get("/projects", handlers::list_projects_endpoint());
    group.post("/project", handlers::create_project_endpoint());
    group.get("/project/:id", handlers::get_project_endpoint());
    group.put("/project/:id", handlers::update_project_endpoint());
    // After this merge /project/:id answers GET and PUT with the local token alone, and DELETE
    // with the UI capability as well.
    group.merge(std::move(developer_acts));
    group.merge(related_project_routes());
    return group;
}

Router phase_routes() {
    Router group;
    group.post("/phase", handlers::create_phase_endpoint());
    group.get("/phase/:id", handlers::get_phase_endpoint());
    group.put("/phase/:id", handlers::update_phase_endpoint());
    group.get("/project/:project_id/phases", handlers::list_phases_endpoint());
    // Passing &Router::del lets developer_only register the route on a router apart from the
    // group, so what it adds does not spread to the GET and PUT on the same path.
    group.merge(developer_only(&Router::del, "/phase/:id", handlers::delete_phase_endpoint()));
    return group;
}

Router task_routes() {
    Router group;
    group.post("/task", handlers::create_task_endpoint());
    group.get("/task/:id", handlers::get_task_endpoint());
    group.put("/task/:id", handlers::update_task_endpoint());
    group.get("/phase/:phase_id/tasks", handlers::list_tasks_endpoint());
    group.put("/phase/:phase_id/tasks/reorder", handlers::reorder_tasks_endpoint());
    group.merge(developer_only(&Router::del, "/task/:id", handlers::delete_task_endpoint()));
    group.get("/task/:id/comments", handlers::list_task_comments_endpoint());
    group.post("/task/:id/comments", handlers::create_task_comment_endpoint());
    return group;
}

Router active_ticket_routes() {
    Router group;
    group.get("/projects/:project_id/active-ticket", handlers::get_active_ticket_endpoint());
    group.put("/projects/:project_id/active-ticket", handlers::set_active_ticket_endpoint());
    // This group only lists work intents; one is created through POST /work-intent, singular, in
    // mcp_routes().
    group.get("/work-intents", handlers::list_work_intents_endpoint());
    return group;
}

Router task_report_routes() {
    Router group;
    group.get("/tasks/:task_id/reports", handlers::list_task_reports_endpoint());
    group.post("/tasks/:task_id/reports", handlers::create_task_report_endpoint());
    return group;
}

Router decision_routes() {
    Router group;
    group.post("/decision", handlers::create_decision_endpoint());
    group.get("/decision/:id", handlers::get_decision_endpoint());
    group.put("/decision/:id", handlers::update_decision_endpoint());
    group.get("/project/:project_id/decisions", handlers::list_decisions_endpoint());
    group.merge(developer_only(&Router::del, "/decision/:id", handlers::delete_decision_endpoint()));
    return group;
}

Router architecture_routes() {
    Router group;
    // The project is captured as id here, but as project_id in the phase and decision lists.
    group.get("/project/:id/architecture", handlers::get_architecture_internal_endpoint());
    group.put("/project/:id/architecture", handlers::update_architecture_internal_endpoint());
    return group;
}

Router taxonomy_routes() {
    Router group;
    group.get("/taxonomy", handlers::list_taxonomy_endpoint());
    group.post("/taxonomy", handlers::create_taxonomy_entry_endpoint());
    group.put("/taxonomy/:id", handlers::update_taxonomy_entry_endpoint());
    group.merge(developer_only(&Router::del, "/taxonomy/:id", handlers::delete_taxonomy_entry_endpoint()));
    // The literal path wins over /taxonomy/:id, so a PUT or DELETE on /taxonomy/reset-defaults
    // answers 405 and does not reach an entry with that id.
    group.merge(developer_only(&Router::post, "/taxonomy/reset-defaults", handlers::reset_taxonomy_defaults_endpoint()));
    return group;
}

}  // namespace kestrune::api::routes

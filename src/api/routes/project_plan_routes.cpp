#include "api/routes/project_plan_routes.hpp"

#include "api/handlers/active_ticket.hpp"
#include "api/handlers/task.hpp"
#include "api/handlers/task_comment.hpp"
#include "api/handlers/work_intent.hpp"
#include "api/not_built.hpp"
#include "api/routes.hpp"

namespace kestrune::api::routes {

namespace {
// Registered after the project routes so that the UI-capability check covers only its first two.
Router related_project_routes() {
    Router group;
    group.post("/projects/:project_id/related-projects",
               not_built(KESTRUNE_OPERATION(related_projects, add_related_project), BodyUse::Json));
    group.del("/projects/:project_id/related-projects/:related_id",
              not_built(KESTRUNE_OPERATION(related_projects, remove_related_project)));
    guard_ui_capability(group);
    group.get("/projects/:project_id/related-projects",
              not_built(KESTRUNE_OPERATION(related_projects, list_related_projects)));
    return group;
}
}  // namespace

Router project_routes() {
    Router group;
    group.get("/projects", not_built(KESTRUNE_OPERATION(project, list_projects_handler)));
    group.post("/project", not_built(KESTRUNE_OPERATION(project_write, create_project), BodyUse::Json));
    group.get("/project/:id", not_built(KESTRUNE_OPERATION(project, get_project)));
    group.put("/project/:id", not_built(KESTRUNE_OPERATION(project_write, update_project), BodyUse::Json));
    group.del("/project/:id", not_built(KESTRUNE_OPERATION(project, delete_project)));
    group.post("/project/:id/rotate-mcp-token", not_built(KESTRUNE_OPERATION(projects_token, rotate)));
    group.merge(related_project_routes());
    return group;
}

Router phase_routes() {
    Router group;
    group.post("/phase", not_built(KESTRUNE_OPERATION(phase, create_phase), BodyUse::Json));
    group.get("/phase/:id", not_built(KESTRUNE_OPERATION(phase, get_phase)));
    group.put("/phase/:id", not_built(KESTRUNE_OPERATION(phase, update_phase), BodyUse::Json));
    group.del("/phase/:id", not_built(KESTRUNE_OPERATION(phase, delete_phase)));
    group.get("/project/:project_id/phases", not_built(KESTRUNE_OPERATION(phase, list_phases)));
    return group;
}

Router task_routes() {
    Router group;
    group.post("/task", handlers::create_task_endpoint());
    group.get("/task/:id", handlers::get_task_endpoint());
    group.put("/task/:id", handlers::update_task_endpoint());
    group.del("/task/:id", handlers::delete_task_endpoint());
    group.get("/phase/:phase_id/tasks", handlers::list_tasks_endpoint());
    group.put("/phase/:phase_id/tasks/reorder", handlers::reorder_tasks_endpoint());
    group.get("/task/:id/comments", handlers::list_task_comments_endpoint());
    group.post("/task/:id/comments", handlers::create_task_comment_endpoint());
    return group;
}

Router active_ticket_routes() {
    Router group;
    group.get("/projects/:project_id/active-ticket", handlers::get_active_ticket_endpoint());
    group.put("/projects/:project_id/active-ticket", handlers::set_active_ticket_endpoint());
    group.get("/work-intents", handlers::list_work_intents_endpoint());
    return group;
}

Router task_report_routes() {
    Router group;
    group.get("/tasks/:task_id/reports", not_built(KESTRUNE_OPERATION(task_report, list_task_reports)));
    group.post("/tasks/:task_id/reports",
               not_built(KESTRUNE_OPERATION(task_report, create_task_report), BodyUse::Json));
    return group;
}

Router decision_routes() {
    Router group;
    group.post("/decision", not_built(KESTRUNE_OPERATION(decision, create_decision), BodyUse::Json));
    group.get("/decision/:id", not_built(KESTRUNE_OPERATION(decision, get_decision_by_id)));
    group.put("/decision/:id", not_built(KESTRUNE_OPERATION(decision_write, update_decision_handler), BodyUse::Json));
    group.del("/decision/:id", not_built(KESTRUNE_OPERATION(decision_write, delete_decision)));
    group.get("/project/:project_id/decisions", not_built(KESTRUNE_OPERATION(decision, list_decisions)));
    return group;
}

Router architecture_routes() {
    Router group;
    group.get("/project/:id/architecture", not_built(KESTRUNE_OPERATION(architecture, get_architecture_internal)));
    group.put("/project/:id/architecture",
              not_built(KESTRUNE_OPERATION(architecture, update_architecture_internal), BodyUse::Json));
    return group;
}

Router taxonomy_routes() {
    Router group;
    group.get("/taxonomy", not_built(KESTRUNE_OPERATION(taxonomy_api, list_taxonomy)));
    group.post("/taxonomy", not_built(KESTRUNE_OPERATION(taxonomy_api, create_taxonomy_entry), BodyUse::Json));
    group.put("/taxonomy/:id", not_built(KESTRUNE_OPERATION(taxonomy_api, update_taxonomy_entry), BodyUse::Json));
    group.del("/taxonomy/:id", not_built(KESTRUNE_OPERATION(taxonomy_api, delete_taxonomy_entry)));
    group.post("/taxonomy/reset-defaults", not_built(KESTRUNE_OPERATION(taxonomy_api, reset_taxonomy_defaults)));
    return group;
}

}  // namespace kestrune::api::routes

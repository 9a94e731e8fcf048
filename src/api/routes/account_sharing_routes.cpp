#include "api/routes/account_sharing_routes.hpp"

#include "api/handlers/account.hpp"
#include "api/handlers/account_logout.hpp"
#include "api/handlers/active_project.hpp"
#include "api/handlers/llm.hpp"
#include "api/handlers/llm_stream.hpp"
#include "api/handlers/org_context.hpp"
#include "api/handlers/repo_connections.hpp"
#include "api/handlers/sync_access_requests.hpp"
#include "api/handlers/sync_join.hpp"
#include "api/handlers/sync_org_admin.hpp"
#include "api/handlers/sync_org_grants.hpp"
#include "api/handlers/sync_org_unshare.hpp"
#include "api/handlers/sync_reconnect.hpp"
#include "api/handlers/sync_resolve.hpp"
#include "api/handlers/sync_share.hpp"
#include "api/handlers/sync_status.hpp"
#include "api/handlers/sync_unshare.hpp"
#include "api/routes.hpp"

namespace kestrune::api::routes {

namespace {
// Sharing and organisation administration act with the developer's stored session, and every
// change among them is the developer's decision: the page alone may ask for one, never a hook
// command holding only the local token. Reads stay on the local token.
Router sharing_developer_acts() {
    Router group;
    group.post("/project/:id/share", handlers::share_project_endpoint());
    group.del("/project/:id/share", handlers::unshare_project_endpoint());
    group.put("/project/:id/local-path", handlers::update_local_path_endpoint());
    group.post("/projects/join", handlers::join_project_endpoint());
    group.del("/orgs/projects/:cloud_pid", handlers::unshare_org_project_endpoint());
    group.post("/orgs/teams", handlers::create_org_team_endpoint());
    group.del("/orgs/teams/:tid", handlers::delete_org_team_endpoint());
    group.patch("/orgs/teams/:tid", handlers::rename_org_team_endpoint());
    group.post("/orgs/teams/:tid/members", handlers::add_org_team_member_endpoint());
    group.del("/orgs/teams/:tid/members/:uid", handlers::remove_org_team_member_endpoint());
    group.put("/orgs/grants/:cloud_pid", handlers::put_project_grant_endpoint());
    group.del("/orgs/grants/:cloud_pid/:kind/:gid", handlers::delete_project_grant_endpoint());
    group.post("/projects/:pid/access-requests", handlers::request_project_access_endpoint());
    group.post("/projects/:pid/access-requests/:user_id/decision",
               handlers::decide_project_access_request_endpoint());
    group.post("/sync/reconnect/:project_id", handlers::reconnect_endpoint());
    group.post("/sync/conflicts/:id/resolve", handlers::resolve_conflict_endpoint());
    guard_ui_capability(group);
    return group;
}
}  // namespace

// An assistant turn runs on the developer's stored session and spends the developer's budget: the
// page's act, never a caller holding only the local token.
Router assistant_routes() {
    Router group;
    group.post("/llm/quorb-coder", handlers::quorb_coder_turn_endpoint());
    group.post("/llm/quorb-coder-stream", handlers::quorb_coder_stream_endpoint());
    group.post("/llm/spec-decompose", handlers::spec_decompose_endpoint());
    guard_ui_capability(group);
    return group;
}

Router account_routes() {
    Router group;
    group.get("/account", handlers::get_account_endpoint());
    // Signing out ends the developer's session and stops every sync engine: the developer's act.
    group.merge(developer_only(&Router::post, "/account/logout", handlers::logout_endpoint()));
    // Its answer changes the program's record of who is signed in only for the page (see the handler).
    group.get("/account/me", handlers::get_me_endpoint());
    group.get("/account/usage", handlers::get_usage_endpoint());
    return group;
}

// Choosing the active project decides which project's watchers record: switching away stops the
// recorder of the project an agent works in, so the switch is the developer's act (the page and
// the desktop command), never a hook command holding only the local token. Which project is active
// stays readable on the local token.
Router active_project_routes() {
    Router group;
    group.get("/active-project", handlers::get_active_project_endpoint());
    group.merge(developer_only(&Router::post, "/active-project/:project_id", handlers::set_active_project_endpoint()));
    return group;
}

Router sharing_routes() {
    Router group;
    group.get("/orgs/projects", handlers::list_org_projects_endpoint());
    group.get("/org-context", handlers::get_org_context_endpoint());
    group.get("/orgs/members", handlers::get_org_members_endpoint());
    group.get("/orgs/teams", handlers::get_org_teams_endpoint());
    group.get("/orgs/grants/:cloud_pid", handlers::get_project_grants_endpoint());
    group.get("/orgs/access-requests", handlers::get_access_requests_endpoint());
    group.get("/sync/status/:project_id", handlers::get_sync_status_endpoint());
    group.get("/sync/conflicts/:id", handlers::get_sync_conflicts_endpoint());
    group.merge(sharing_developer_acts());
    return group;
}

}  // namespace kestrune::api::routes

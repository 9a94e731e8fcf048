/*
 * Builds a group of three read routes and returns it without any route layer, leaving checks to
 * the code that merges it.
 */
#include "api/routes/activity_routes.hpp"

#include "api/handlers/activity.hpp"

namespace kestrune::api::routes {

Router activity_routes() {
    Router group;
    group.get("/agent-sessions", handlers::list_agent_sessions_endpoint());
    group.get("/agent-sessions/:id/activity", handlers::agent_session_activity_endpoint());
    group.get("/risk-notes", handlers::list_risk_notes_endpoint());
    return group;
}

}  // namespace kestrune::api::routes

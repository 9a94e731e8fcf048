// The activity routes of the internal set: what a project's agent sessions did, for the page's
// Activity panel and its dismissed-risk card.
//
//   GET /agent-sessions?project_id=P          200 {"sessions":[…]}, latest sighting first
//   GET /agent-sessions/:id/activity          200 {"session","touches","writes","utterances",
//                                             "triggers","dismissed_risks"}, each newest first
//   GET /risk-notes?project_id=P              200 {"risk_notes":[…]}, newest first
//
// An unknown project or session is 404 NOT_FOUND. The reads are the activity service's
// (services/activity/session_activity.hpp).
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_agent_sessions_endpoint();
Endpoint agent_session_activity_endpoint();
Endpoint list_risk_notes_endpoint();

}  // namespace kestrune::api::handlers

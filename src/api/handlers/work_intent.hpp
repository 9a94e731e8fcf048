// The work-intent routes: an agent declares what it works on (POST /work-intent, MCP set, 201
// {"id","task_id","session_id","superseded"}), and the page lists the intents of one task or one
// agent session (GET /work-intents?task_id=…|session_id=…, internal set, {"intents": […]}).
//
// A declaration body of the wrong shape answers 400 VALIDATION_ERROR "work-intent accepts only
// task_id/agent_session_hint/intent_text/cwd: <reader text>"; the text, folder and hint checks
// come before any lock; what is closed and how is the work-intent service's.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint create_work_intent_mcp_endpoint();
Endpoint list_work_intents_endpoint();

}  // namespace kestrune::api::handlers

// The agents' task routes (MCP set), confined to the token's project: a task or phase of another
// project answers 404 "task <id> not found" / "phase <id> not found".
//
//   GET /phase/:phase_id/tasks  page of the phase's tasks plus "viewer_user_id"
//   POST /task                  201; only phase_id/name/spec/acceptance_criteria, always backlog
//   GET /task/:id               the task
//   PUT /task/:id               200; only status/agent_session_hint/cwd
//
// The writes are the agent's whatever X-Kestrune-Actor says. A body of the wrong shape answers 400
// VALIDATION_ERROR "MCP task create accepts only phase_id/name/spec/acceptance_criteria: …" or
// `MCP task update accepts only {"status", "agent_session_hint", "cwd"}: …`; the update looks
// for the task before it reads the body. An update into in_progress with a session hint records a
// `status_change` work intent; a call made for a related project neither activates the ticket nor
// records an intent.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_tasks_mcp_endpoint();
Endpoint create_task_mcp_endpoint();
Endpoint get_task_mcp_endpoint();
Endpoint update_task_mcp_endpoint();

}  // namespace kestrune::api::handlers

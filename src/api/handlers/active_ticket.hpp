// The active-ticket routes: the page reads and sets a project's active ticket
// (/projects/:project_id/active-ticket, internal set), an agent its token's project's
// (/project/active-ticket, MCP set). Every answer is {"task": <task> | null}.
//
// The page's set of a task of another project answers 400 "task <id> belongs to wrong project";
// the agent's answers 404 "task not found: <id>". An agent's hint and folder are checked before
// any lock; with a hint, a set records a `set_active_ticket` work intent for that session.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_active_ticket_endpoint();
Endpoint set_active_ticket_endpoint();
Endpoint get_active_ticket_mcp_endpoint();
Endpoint set_active_ticket_mcp_endpoint();

}  // namespace kestrune::api::handlers

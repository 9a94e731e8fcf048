// The hook definition routes: five in the internal set (the page) and two in the MCP set (agents).
//
//   GET    /project/:project_id/hooks  page of the project's hooks (`limit`, `after`)
//   GET    /hooks                      active hooks of one event (`project_id`, `trigger_event`)
//   POST   /hook                       201 with the created hook
//   PUT    /hook/:id                   200 with the hook as stored afterwards
//   DELETE /hook/:id                   204, no body, no content type
//   MCP GET /project/hooks             page of the token's project's hooks
//   MCP GET /hooks                     active hooks of one event; `project_id` defaults to the
//                                      token's project, another one is 403 FORBIDDEN "project token
//                                      does not match requested project"
//
// A page is {"data":[hook…],"next_cursor":text|null,"has_more":bool}, newest first; `next_cursor`
// is opaque and goes back as `after`. The three writes sit behind the UI-capability check (the
// route tables), take the author from X-Kestrune-Actor and go through the local-write road: a
// viewer of a shared project gets 403 PROJECT_READ_ONLY, an editor creating or deleting a hook
// 403 PROJECT_MAINTAINER_ONLY. A refused field is 400 VALIDATION_ERROR, an unknown hook or project
// 404 NOT_FOUND. Each operation holds the database lock under its own name ("hook::create_hook").
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_hooks_endpoint();
Endpoint hooks_by_trigger_endpoint();
Endpoint create_hook_endpoint();
Endpoint update_hook_endpoint();
Endpoint delete_hook_endpoint();
Endpoint list_hooks_mcp_endpoint();
Endpoint hooks_by_trigger_mcp_endpoint();

}  // namespace kestrune::api::handlers

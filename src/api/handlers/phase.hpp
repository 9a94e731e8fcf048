// The phase routes: five in the internal set (the page) and two in the MCP set (agents).
//
//   GET    /project/:project_id/phases  page of the project's phases in plan order (`limit`, `after`)
//   GET    /phase/:id                   one phase of any project
//   POST   /phase                       201 with the created phase
//   PUT    /phase/:id                   200 with the phase as stored afterwards; entering
//                                       "complete" stores a milestone snapshot
//   DELETE /phase/:id                   204, no body; the phase's tasks go with it
//   MCP GET /project/phases             page of the token's project's phases
//   MCP GET /phase/:id                  one phase of the token's project, else 404 "phase <id> not found"
//
// A page is {"data":[phase…],"next_cursor":text|null,"has_more":bool}; `next_cursor` goes back as
// `after` (a bare order from an older client is still read). Writes take their author from
// X-Kestrune-Actor under the route set's actor rule and go through the local-write road. A
// refused member is 400 VALIDATION_ERROR, an unknown phase or project 404 NOT_FOUND.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_phases_endpoint();
Endpoint get_phase_endpoint();
Endpoint create_phase_endpoint();
Endpoint update_phase_endpoint();
Endpoint delete_phase_endpoint();
Endpoint list_phases_mcp_endpoint();
Endpoint get_phase_mcp_endpoint();

}  // namespace kestrune::api::handlers

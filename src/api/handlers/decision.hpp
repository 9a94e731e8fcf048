// The decision-log routes: five in the internal set (the page) and two in the MCP set (agents).
//
//   GET    /project/:project_id/decisions  page of the project's decisions, newest first
//   GET    /decision/:id                   one decision
//   POST   /decision                       201 with the logged decision ("user" unless made_by says)
//   PUT    /decision/:id                   200 with the decision as stored afterwards
//   DELETE /decision/:id                   204, no body
//   MCP GET  /project/decisions            page of the token's project's decisions
//   MCP POST /decision                     201; the body's project must be the token's (else 403
//                                          "project token does not match requested project"),
//                                          made_by is "agent" unless given and never "user", a
//                                          task must be one of the project's ("task <id> not found")
//
// A page is {"data":[decision…],"next_cursor":text|null,"has_more":bool}; `next_cursor` goes back
// as `after` (a bare creation time from an older client is still read). Writes go through the
// local-write road under the route set's actor rule (always "agent" on the MCP set).
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_decisions_endpoint();
Endpoint get_decision_endpoint();
Endpoint create_decision_endpoint();
Endpoint update_decision_endpoint();
Endpoint delete_decision_endpoint();
Endpoint list_decisions_mcp_endpoint();
Endpoint create_decision_mcp_endpoint();

}  // namespace kestrune::api::handlers

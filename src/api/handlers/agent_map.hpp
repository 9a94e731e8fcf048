// GET /project/:project_id/agent-map in the internal set: an agent's orientation on a project for
// a stated intent (query `intent`, at most 4000 bytes, and `include_hidden`).
//
// An intent over 4000 bytes is 400 VALIDATION_ERROR "intent is over 4000 bytes" before any
// database work; an unknown project is 404 "project not found: <id>". Otherwise 200 with the agent
// map of the context-pointer resolution (no map filter), the same record agents get from
// GET /api/v1/mcp/context-pointers.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint agent_map_endpoint();

}  // namespace kestrune::api::handlers

// GET /project/:project_id/agent-map in the internal set: an agent's orientation on a project for
// a stated intent (query `intent`, at most 4000 bytes, and `include_hidden`).
//
// An intent over 4000 bytes is 400 VALIDATION_ERROR "intent is over 4000 bytes" before any
// database work; an unknown project is 404 "project not found: <id>". The map itself is built by
// the context-pointer resolution, which this build does not have yet: a valid request for a known
// project is answered 501 NOT_IMPLEMENTED until it lands.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint agent_map_endpoint();

}  // namespace kestrune::api::handlers

// The search routes over the plan's full-text index, at most 20 hits best first, each
// {"entity_type","entity_id","name","content"} with `content` the snippet:
//
//   GET /search (internal)  `q`, optional `project_id`: one project with inactive context nodes, or
//                           every project
//   GET /search (MCP)       `q`: the token's project, active context nodes only (`project_id` is
//                           ignored)
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint search_specs_endpoint();
Endpoint search_specs_mcp_endpoint();

}  // namespace kestrune::api::handlers

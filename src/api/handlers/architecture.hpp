// The architecture document routes: GET and PUT /project/:id/architecture in the internal set
// (the page's Architecture tab) and GET /architecture in the MCP set, for the token's project.
// All three answer {"content": …, "updated_at": …}; {"content":"","updated_at":null} when the
// project has no document. A blocked PUT answers 500 "Content rejected: …" and stores nothing.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_architecture_internal_endpoint();
Endpoint update_architecture_internal_endpoint();
Endpoint get_architecture_mcp_endpoint();

}  // namespace kestrune::api::handlers

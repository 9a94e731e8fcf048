// The routes of the MCP set, which the MCP server calls for the agents' tools. No route names its
// project: every operation takes the `ProjectScope` the project-token check puts on the request.
// POST /activity, the MCP client's report, is the last route.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::routes {

// Without the project-token check; api/routes.cpp puts it on the whole set.
Router mcp_routes();

}  // namespace kestrune::api::routes

// GET /project/staleness (MCP): how far an agent may trust its project's map of context nodes,
// {"index_as_of","index_age_days","pending_changes","stale","reasons","warning"} with absent
// values as null. A `project_id` other than the token's project (an empty one included) is refused.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_staleness_mcp_endpoint();

}  // namespace kestrune::api::handlers

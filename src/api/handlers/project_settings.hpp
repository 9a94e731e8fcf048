// The project-settings routes.
//
// Internal set: GET /projects/:project_id/settings answers the settings view (no `purged`);
// PUT answers it with `purged`, the number of pending change rows the new extra agent-artifact
// paths removed (the route table puts the UI-capability check on the PUT). MCP set: GET and PUT
// /project/settings answer the token's project's report-hook switch with a null `role_cache`; the
// PUT refuses `report_hook_enabled` (only the page changes it) and so changes nothing.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_settings_endpoint();
Endpoint set_settings_endpoint();
Endpoint get_settings_mcp_endpoint();
Endpoint set_settings_mcp_endpoint();

}  // namespace kestrune::api::handlers

// The related-project routes: POST, GET /projects/:project_id/related-projects and DELETE
// /projects/:project_id/related-projects/:related_id in the internal set (the route table puts the
// UI-capability check on POST and DELETE), and GET /project/related-projects in the MCP set for
// the token's project. Lists are bare JSON arrays in link order; the add answers 201 with the
// whole list, the remove 204. The limit and a related project without a folder answer 400 with the
// codes RELATED_PROJECT_LIMIT and RELATED_PROJECT_NO_REPO.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint add_related_project_endpoint();
Endpoint list_related_projects_endpoint();
Endpoint remove_related_project_endpoint();
Endpoint list_related_projects_mcp_endpoint();

}  // namespace kestrune::api::handlers

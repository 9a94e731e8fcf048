// Requests for access to an organisation project, kept at the gateway: the organisation's waiting
// requests, a member's request for one project, and the decision on one member's request, one
// proxied route each (sync_org_admin.hpp). The project routes name the project by its cloud id
// and still need the active organisation, although its id is not in their paths.
//
//   GET  /orgs/access-requests                            → GET  {gw}/v1/orgs/{org}/access-requests
//   POST /projects/:pid/access-requests                   → POST {gw}/v1/projects/{pid}/access-requests  (body)
//   POST /projects/:pid/access-requests/:user_id/decision → POST {gw}/v1/projects/{pid}/access-requests/{user_id}/decision  (body)
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_access_requests_endpoint();
Endpoint request_project_access_endpoint();
Endpoint decide_project_access_request_endpoint();

}  // namespace kestrune::api::handlers

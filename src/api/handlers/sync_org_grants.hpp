// A shared project's grants (which team or user holds which capability on it), kept at the
// gateway and administered through it, one proxied route each (sync_org_admin.hpp). The project is
// named by its cloud id; the active organisation must exist although its id is not in these paths.
//
//   GET    /orgs/grants/:cloud_pid             → GET    {gw}/v1/projects/{cloud_pid}/grants
//   PUT    /orgs/grants/:cloud_pid             → PUT    {gw}/v1/projects/{cloud_pid}/grants     (body)
//   DELETE /orgs/grants/:cloud_pid/:kind/:gid  → DELETE {gw}/v1/projects/{cloud_pid}/grants/{kind}/{gid}
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_project_grants_endpoint();
Endpoint put_project_grant_endpoint();
Endpoint delete_project_grant_endpoint();

}  // namespace kestrune::api::handlers

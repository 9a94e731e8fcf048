// Joining an organisation project and the organisation's project list (internal set).
//
// POST /projects/join (UI capability; body `JoinProjectRequest`): needs the caller's
// Authorization header (401 "missing or invalid Authorization header"; the value is not sent
// anywhere), then services/sharing/join_project.hpp decides: 503 "registry database not
// configured", 403 "no active organization" / "organization mismatch", 503 "gateway URL not
// configured", 400 "invalid project id", 400 for a folder that is not one, 409 LOCAL_COPY_EXISTS,
// 409 CONFLICT "already joined this project", 500 for a failed write (nothing is left written).
// Joined: 201 {"cloud_project_id":…} and the project's engine is started, not waited for.
//
// GET /orgs/projects: one gateway GET of "/v1/orgs/{org}/projects" for the active organisation
// (proxy_auth.hpp's context and bearer sequence, the stored session token first, 30 s). The answer
// is `proxied_answer`'s: the gateway's 2xx, 4xx or 5xx status with its JSON written out again, keys
// sorted, else 502 "gateway answer unusable: …". A 2xx object whose `projects` is an array is marked
// with the local copies first (services/sharing/org_projects.hpp); a failed lookup then answers
// 500 instead.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint join_project_endpoint();
Endpoint list_org_projects_endpoint();

}  // namespace kestrune::api::handlers

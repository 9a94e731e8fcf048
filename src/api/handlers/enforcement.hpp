// GET /enforcement/coverage in the internal set (query `project_id` required) and in the MCP set
// (query `project_id` optional, the token's project by default).
//
// Both answer 200 with the ten coverage counters (services/enforcement/coverage.hpp) computed
// under one hold of the main database lock, labelled by the operation. An unknown project is 404
// NOT_FOUND "project not found: <id>", a poisoned lock or a database failure 500 INTERNAL_ERROR.
// On the MCP route a `project_id` other than the token's project is refused with 403 FORBIDDEN
// "project token does not match requested project" before the database is touched; an internal
// request without `project_id` is refused by the query reader (400) before the operation runs.
//
// The page's proposal routes, in the internal set:
// GET /enforcement/proposals?project_id=P[&status=S] answers the project's proposals, newest
// first, as a JSON array (404 for an unknown project, 400 for a status other than pending,
// accepted or rejected). POST /enforcement/proposals/:id/accept and …/reject (behind the UI
// capability) settle a pending proposal as a local write and answer it as stored afterwards:
// 404 "enforcement proposal not found: <id>", 409 CONFLICT "invalid proposal state: …" for one
// already settled, 403 PROJECT_READ_ONLY / PROJECT_MAINTAINER_ONLY when this member's role on a
// shared project does not allow it, 409 for a stale proposal, 400 for a malformed one.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint coverage_endpoint();      // internal set
Endpoint coverage_mcp_endpoint();  // MCP set, behind the project-token check

Endpoint proposals_endpoint();
Endpoint accept_proposal_endpoint();
Endpoint reject_proposal_endpoint();

}  // namespace kestrune::api::handlers

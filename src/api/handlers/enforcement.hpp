// GET /enforcement/coverage in the internal set (query `project_id` required) and in the MCP set
// (query `project_id` optional, the token's project by default).
//
// Both answer 200 with the ten coverage counters (services/enforcement/coverage.hpp) computed
// under one hold of the main database lock, labelled by the operation. An unknown project is 404
// NOT_FOUND "project not found: <id>", a poisoned lock or a database failure 500 INTERNAL_ERROR.
// On the MCP route a `project_id` other than the token's project is refused with 403 FORBIDDEN
// "project token does not match requested project" before the database is touched; an internal
// request without `project_id` is refused by the query reader (400) before the operation runs.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint coverage_endpoint();      // internal set
Endpoint coverage_mcp_endpoint();  // MCP set, behind the project-token check

}  // namespace kestrune::api::handlers

// GET /project/:project_id/history in the internal set: one page of a project's history (query
// `cursor`, `limit`, `include_scans`), see services/history/project_history_page.hpp.
//
// A cursor that does not decode is 400 VALIDATION_ERROR "invalid history cursor" before any
// database work; an account the project does not belong to is refused; an unknown project is 404
// "project not found: <id>". Stamping and the page run as one job on the state's blocking pool,
// which the request waits for.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint project_history_endpoint();

}  // namespace kestrune::api::handlers

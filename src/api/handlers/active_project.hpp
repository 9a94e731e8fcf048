// The active-project routes of the internal set.
//
// GET /active-project answers 200 {"active_project_id": id|null, "root_reachable": bool|null}: the
// project whose watchers run and whether its folder is there to watch (records/active_project_responses).
// POST /active-project/:project_id runs the project activation and answers 200 {"ok":true} once
// it has finished; any activation failure is 500 INTERNAL_ERROR with the failure's full text.
// The id is not validated here; the activation decides. The POST is the developer's act: the
// route group guards it with the UI capability.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_active_project_endpoint();
Endpoint set_active_project_endpoint();

}  // namespace kestrune::api::handlers

// GET /changes?project_id=P[&classification=a,b][&user_action=X][&since=T][&limit=N][&offset=M]:
// the project's stored changes, newest first, as 24-member change events (50 by default, at most
// 500 per page).
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_changes_endpoint();

}  // namespace kestrune::api::handlers

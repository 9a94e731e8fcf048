// GET /changes?project_id=P[&limit=N][&offset=M]: the project's stored changes, newest first, as
// JSON change events (the review record, then the provenance the page shows beside it).
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_changes_endpoint();

}  // namespace kestrune::api::handlers

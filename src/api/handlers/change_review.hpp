// The change review routes of the internal set: one change by id, a project's counts, the
// developer's verdict on a pending change, and ingesting a change into the context map. The
// verdict and the ingestion are the developer's own and sit behind the UI capability.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_change_endpoint();         // GET /changes/:id
Endpoint change_summary_endpoint();     // GET /changes/summary?project_id=P
Endpoint set_change_action_endpoint();  // PUT /changes/:id/action {"user_action"}
Endpoint ingest_change_endpoint();      // POST /changes/:id/ingest

}  // namespace kestrune::api::handlers

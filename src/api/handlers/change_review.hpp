// The change review routes of the internal set: one change by id and its diff, a project's counts, a manual
// git sync, the purge of changes under agent-artefact paths, the developer's verdict on a pending change, and ingesting a change into the context map. The
// verdict and the ingestion are the developer's own and sit behind the UI capability.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_change_endpoint();         // GET /changes/:id
// GET /changes/:id/diff: the change's patch where its content is still known, else the reason.
Endpoint change_diff_endpoint();
Endpoint change_summary_endpoint();     // GET /changes/summary?project_id=P
Endpoint trigger_manual_sync_endpoint();  // POST /changes/sync {"project_id", "since_commit"}: 201
Endpoint set_change_action_endpoint();  // PUT /changes/:id/action {"user_action"}
Endpoint ingest_change_endpoint();      // POST /changes/:id/ingest
// Pending changes under agent-artefact paths: {"count"} and, for the purge, {"purged"}.
Endpoint purge_ignored_count_endpoint();  // GET /changes/purge-ignored/count?project_id=P
Endpoint purge_ignored_endpoint();        // POST /changes/purge-ignored {"project_id"}

}  // namespace kestrune::api::handlers

// The sync badge's route of the internal set: GET /sync/status/:project_id answers
// {"status","last_seq","pending_ops","conflict_count","role_cache","cloud_project_id","next_retry_at"}
// (the last, UTC with milliseconds, while the engine waits to try again; else null), or 404 for a
// project that is not shared.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_sync_status_endpoint();

}  // namespace kestrune::api::handlers

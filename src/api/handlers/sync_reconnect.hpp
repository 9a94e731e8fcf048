// POST /sync/reconnect/:project_id (internal set, the page's own act): makes the shared project's
// sync engine run now. 200 {"spawned":true} when this request started an engine, {"spawned":false}
// when one was running and was woken instead (while operations of the room are held or a refused
// snapshot of the room stands, that engine starts a new session that asks the room again). 404 "project <id> is not synced (no sync_state
// row)"; 503 SYNC_RECONNECT_FAILED when no gateway address is set or the engine's configuration
// cannot be read. The route reads no body, so a POST without one (or without a content type) is
// served. No project data is written.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint reconnect_endpoint();

}  // namespace kestrune::api::handlers

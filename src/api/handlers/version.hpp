// The version-history routes: an entity's change events (internal set, with the "verified" mark;
// MCP set, confined to the caller's project), the stored snapshots and a snapshot the page hands
// in (internal set and the UI capability only: snapshot bodies hold every project's whole plan and
// MCP token). See services/version/version_history.hpp.
//
// GET /version/events (internal and MCP): query entity_type, entity_id, limit (optional i64).
// GET /version/snapshots (UI capability): every snapshot, newest first, streamed as it is read
//   (api/json_array_stream.hpp); only a list that cannot be opened gets an error status.
// GET /version/plan (UI capability): {"project_state": <the whole plan now, as snapshot body text>},
//   which the page hands back to POST /version/snapshot to take a snapshot by hand.
// POST /version/snapshot (UI capability) {project_state, trigger, label?}: 201 with the stored
//   row; a body no rollback could read, or a trigger other than "manual", "auto" and "milestone",
//   is 400 VALIDATION_ERROR.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint version_events_endpoint();
Endpoint version_events_mcp_endpoint();
Endpoint list_snapshots_endpoint();
Endpoint create_snapshot_endpoint();
Endpoint current_plan_endpoint();

}  // namespace kestrune::api::handlers

// The version-history routes: an entity's change events (internal set, with the "verified" mark;
// MCP set, confined to the caller's project), the stored snapshots and a snapshot the page hands
// in (internal set only: snapshot bodies hold every project's MCP token). See
// services/version/version_history.hpp.
//
// GET /version/events (internal and MCP): query entity_type, entity_id, limit (optional i64).
// GET /version/snapshots: every snapshot, newest first.
// POST /version/snapshot {project_state, trigger, label?}: 201 with the stored row; a body no
//   rollback could read is 400 VALIDATION_ERROR with the reader's message and position.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint version_events_endpoint();
Endpoint version_events_mcp_endpoint();
Endpoint list_snapshots_endpoint();
Endpoint create_snapshot_endpoint();

}  // namespace kestrune::api::handlers

// The sync badge's route of the internal set: GET /sync/status/:project_id answers
// {"status","last_seq","pending_ops","conflict_count","held_ops","held_reason","role_cache","cloud_project_id","next_retry_at",
// "in_step","out_of_step","offline_reason"} (`next_retry_at`, UTC with milliseconds, while the engine
// waits to try again, else null; `out_of_step`, what keeps the project out of step with its room, each
// {"action","cause","text"}; `in_step`, connected with none of them and nothing held; `offline_reason`, offline, why when
// the run knows, {"cause","text"}, else null), or 404 for a
// project that is not shared. GET /sync/conflicts/:id answers {"conflicts":[…]}, the project's
// pending conflicts newest first (id, op_id, kind, entity, entity_id, field, losing_value,
// winning_value, losing_actor, winning_actor, created_at, then `can_resolve`: whether this member's
// role lets it resolve, and `resolvable_by`: the role that can); any other id has none.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_sync_status_endpoint();
Endpoint get_sync_conflicts_endpoint();

}  // namespace kestrune::api::handlers

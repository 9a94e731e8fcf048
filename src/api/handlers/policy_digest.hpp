// GET /projects/:project_id/digest (internal set): the project's policy digest of the current
// policy week, computed on the blocking pool under one hold of the main database lock.
//
// Answer members in this order: week_start (the week's Monday 00:00:00.000Z), items, interrupts
// ({tokens, next_refill}). An item: receipt_id, task_id, task_name, rung, posterior, decided_at,
// reason, detail (only when present), was_this_drift, latest, moves (only when not empty: path,
// to_task_id, to_task_name, move_id or null). 404 "project not found: <id>"; a ticket of a listed
// receipt that is gone fails the whole answer with 404 "task not found: <id>"; a failed pool task
// is 500 "policy digest task failed: <why>".
#pragma once

#include "api/router.hpp"

namespace kestrune::util::json {
class Writer;
}
namespace kestrune::services::policy {
struct PolicyDigest;
}

namespace kestrune::api::handlers {

Endpoint policy_digest_endpoint();

void write_policy_digest(util::json::Writer& writer, const services::policy::PolicyDigest& digest);

}  // namespace kestrune::api::handlers

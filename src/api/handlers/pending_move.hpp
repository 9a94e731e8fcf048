// The page's routes of proposed file moves between tickets, internal set.
//
// GET /projects/:project_id/pending-moves answers the project's waiting proposals as a JSON
// array, oldest first; an id that names no project answers []. PUT /pending-moves/:id/confirm and
// PUT /pending-moves/:id/dismiss (behind the UI capability, no body) answer the move as stored
// after the decision. Only the user decides: any other actor is 403 "only the user confirms or
// dismisses a proposed move" before the move is looked up. 404 "pending move <id> not found";
// 409 "pending move <id> was already decided"; a confirmation the target ticket can no longer
// take is 409 with a message that tells the user to keep the file where it is.
//
// A move's form: id, receipt_id, path, from_task_id, to_task_id, source, status, created_at,
// decided_at (null while pending), in this order.
#pragma once

#include "api/router.hpp"

namespace kestrune::util::json {
class Writer;
}
namespace kestrune::services::policy {
struct PendingMoveView;
}

namespace kestrune::api::handlers {

Endpoint list_pending_moves_endpoint();
Endpoint confirm_pending_move_endpoint();
Endpoint dismiss_pending_move_endpoint();

void write_pending_move_view(util::json::Writer& writer, const services::policy::PendingMoveView& view);

}  // namespace kestrune::api::handlers

// The task routes of the internal set (the page's board):
//
//   GET    /phase/:phase_id/tasks          page of the phase's tasks (`limit`, `after`)
//   POST   /task                           201 with the created task
//   GET    /task/:id                       the task
//   PUT    /task/:id                       200 with the task as stored afterwards
//   DELETE /task/:id                       204, no body
//   PUT    /phase/:phase_id/tasks/reorder  204, no body
//
// A page is {"data":[task…],"next_cursor":text|null,"has_more":bool} in (task_order, created_at,
// id) order; `next_cursor` goes back as `after` (a bare decimal order is read too). The texts are
// checked here before any lock (400 VALIDATION_ERROR: "name must not be empty", "{} exceeds
// maximum size of {} bytes", "task_order must be >= 1", …); `constraints` is stored normalised.
// The writes take their author from the request (`request_actor`) and go through the local-write
// road: a viewer of a shared project gets 403 PROJECT_READ_ONLY. An unknown task is 404 "task not
// found: <id>", an unknown phase of a create or reorder 404 "phase not found: <id>".
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_tasks_endpoint();
Endpoint create_task_endpoint();
Endpoint get_task_endpoint();
Endpoint update_task_endpoint();
Endpoint delete_task_endpoint();
Endpoint reorder_tasks_endpoint();

}  // namespace kestrune::api::handlers

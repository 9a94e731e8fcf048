// The receipt routes of one task, internal set: POST /tasks/:task_id/receipt builds and stores the
// task's receipt now and answers {"receipt": view, "filed": bool} (the build runs on the blocking
// pool, the request waits for it); GET /tasks/:task_id/receipts answers {"receipts": [view, …]},
// newest first. An unknown task is 404 "task not found: <id>".
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint build_receipt_endpoint();
Endpoint list_task_receipts_endpoint();

}  // namespace kestrune::api::handlers

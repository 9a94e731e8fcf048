// GET /receipts/board-state?project_id=P (internal set): one colour and reason per ticket of the
// project that has a receipt, {"tickets": [{"task_id", "state", "reason"}, …]}, newest receipt
// first. An unknown project is 404 "project not found: P".
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint board_state_endpoint();

}  // namespace kestrune::api::handlers

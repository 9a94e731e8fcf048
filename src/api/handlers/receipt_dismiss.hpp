// PUT /receipts/:id/dismiss (internal set, behind the UI capability; agents have no such route):
// sets aside a ticket's newest receipt that has no evidence instead of giving it a verdict. No
// body. Answers the receipt's view with `dismissed_at`; again on a dismissed receipt, the same
// view. 404 unknown receipt, 409 a newer receipt exists, 400 the receipt has evidence.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint dismiss_receipt_endpoint();

}  // namespace kestrune::api::handlers

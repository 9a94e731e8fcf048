// PUT /receipts/:id/verdict (internal set, behind the UI capability): the developer's verdict on
// a ticket's newest receipt, {"verdict": "on_plan" | "off_plan" | "fix_spec" | "not_mine",
// "note": text or null}. Answers the receipt's view with its new verdict. Only the actor "user"
// may give one (403 otherwise); an unknown verdict word or a refused note is 400; an unknown
// receipt 404; a receipt with a newer version 409.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint set_verdict_endpoint();

}  // namespace kestrune::api::handlers

// The claims sheet routes (UI capability): GET /tasks/:task_id/claims answers the ticket's claims
// view with whether it interrupts now, the interruption bucket and the attention check state;
// POST /claims/:hash/label records the user's label and answers the calibration's prior.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_claims_endpoint();
Endpoint label_claim_endpoint();

}  // namespace kestrune::api::handlers

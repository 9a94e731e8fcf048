// Two read-only routes of the page around claims, internal set (local token only, no UI
// capability; nothing is written).
//
// GET /projects/:project_id/claims/pending answers {"tickets":[{"task_id","receipt_id",
// "claim_hashes","alerted"}]}: the project's tickets in review or done whose newest receipt has
// claims waiting for a label, oldest receipt first, with whether that receipt alerts. An id that
// names no project answers an empty list.
//
// GET /tasks/:task_id/belongs-candidates[?hash=…][&q=…] answers {"siblings":[…],"matches":[…]},
// each entry {"task_id","name","status","shared_paths","same_blob"}: the tickets the claim's
// flagged files may belong to (services/receipt/belongs_candidates.hpp). 404 "task <id> not
// found"; a parameter given twice is the query reader's 400.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_pending_claims_endpoint();
Endpoint belongs_candidates_endpoint();

}  // namespace kestrune::api::handlers

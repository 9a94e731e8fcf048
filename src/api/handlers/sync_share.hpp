// POST /project/:id/share (internal set, UI capability): shares a local project with the active
// organisation. The body is {"org_id", "team_ids"?}; the answer 201 {"cloud_project_id","org_id"}
// as the gateway gave them.
//
// In order, each step answering its own refusal: the caller's Authorization (401); the active
// organisation (403 "no active organization" / "organization mismatch"); the project (404
// "project not found: <id>"); another share of it under way in this process, or a `sync_state`
// row already (409 ALREADY_SHARED); the gateway address (503); the gateway's create call through
// the bearer sequence (every refusal of the gateway is a 500 naming its status and body; an answer
// that arrived but cannot be used, JSON nested beyond the reader's limit included, is 502
// "gateway answer unusable: …"); the
// local record in one transaction, after which a failure withdraws the new cloud project at the
// gateway (best effort) before the 500; then the project's engine starts and pushes the baseline.
// The database lock is taken for each local step alone, never across the gateway call. The
// operation runs to its end on the request's worker even when the client goes away, so a share
// the gateway accepted is always recorded or withdrawn.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint share_project_endpoint();

}  // namespace kestrune::api::handlers

// POST /version/rollback in the internal set, for the page only (the UI capability guards it):
// puts the planning records back into a stored snapshot's state (services/version/rollback.hpp)
// and answers 200 {"snapshot_id":S,"status":"restored"}.
//
// The body is `RollbackRequest`. An unknown snapshot is 404 "snapshot not found: <id>"; a body
// the snapshot readers refuse is 400 with the reader's message and position; a project shared
// through sync that the rollback would change is 409 "rollback would change shared project <id>";
// a database failure is 500 and changes nothing. A restore event that cannot be written after the
// commit is 500, with the database already restored and the page told. The work runs on the
// state's blocking pool, which the request waits for.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint rollback_to_snapshot_endpoint();

}  // namespace kestrune::api::handlers

// The conflict resolution route of the internal set: POST /sync/conflicts/:id/resolve with
// {"action": …} closes one sync conflict (services/sharing/conflict_resolution.hpp) and answers
// {"resolved":true,"op_built":…}. A developer's decision: the router asks for the UI capability.
// Refusals: 403 NOT_PERMITTED for anyone but a maintainer, 400 BAD_ACTION for an action the
// conflict does not take, 409 CONFLICT once resolved, 409 CONFLICT_ROW_UNAVAILABLE when the row
// to restore, or one it depends on, is gone.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint resolve_conflict_endpoint();

}  // namespace kestrune::api::handlers

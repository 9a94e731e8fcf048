// The receipt group of the internal set: receipts, metrics, policy views and claim lookups, then
// the human-verdict routes, through which only the person at the desktop gives verdicts, labels
// and moves, installs or removes integrations and hook definitions, and changes project settings.
//
// The human-verdict routes carry the UI-capability check, except GET /projects/:project_id/settings,
// which is registered after it and needs the local token alone.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::routes {

Router receipt_routes();

}  // namespace kestrune::api::routes

// The assistant, account, active-project and sharing groups of the internal set: the assistant
// features that go through the gateway, the account, the active project, and project sharing,
// organisation administration and sync status.
//
// The delete route /orgs/projects/:cloud_pid carries the UI-capability check; the other routes need the
// local token alone.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::routes {

Router assistant_routes();
Router account_routes();
Router active_project_routes();
Router sharing_routes();  // with organisation administration and sync status

}  // namespace kestrune::api::routes

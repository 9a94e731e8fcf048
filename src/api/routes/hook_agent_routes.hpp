// The hook, agent, change and import groups of the internal set: the agent list, the
// hook-definition lists, the five hook-event routes the agents' hook commands call, adapters,
// the change log and its review, drift checks with the repository-rescan settings, and the
// import of an existing project.
//
// The hook-event group carries the 24 KiB body limit and the loopback-host check; PUT
// /project/:project_id/rescan-settings carries the UI-capability check and its GET does not.
// Creating, changing and deleting hook definitions and installing agents are human-verdict
// routes (routes/receipt_routes.hpp).
#pragma once

#include "api/router.hpp"

namespace kestrune::api::routes {

Router agent_routes();  // GET /agents, the first route of the internal set
Router hook_definition_routes();
Router hook_event_routes();
Router adapter_routes();
Router change_routes();
Router import_routes();
Router drift_routes();  // with the rescan settings

}  // namespace kestrune::api::routes

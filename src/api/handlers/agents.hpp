// The agents routes of the internal set: the agents list, and installing, re-installing and
// removing Kestrune's integration for one agent in one project.
//
//   GET  /agents                  200, the seven agents in list order with detection, `installed`
//                                 and `resync_issue` (null when none), for the active project
//   GET  /project/:project_id/recorder-hooks
//                                 200, [{"agent_id","agent_name","file","purpose","event","matcher",
//                                 "command"}]:
//                                 the recorder hooks in the installed agents' hook files
//   POST /agents/:id/install      body {"project_id"}; 200 {"agent_id","files_written",
//                                 "gitignore_updated","warnings"}
//   POST /agents/:id/reinstall    the same steps (nothing is disconnected first)
//   POST /agents/:id/uninstall    body {"project_id"}; 200 {"agent_id","files_modified",
//                                 "gitignore_cleaned","warnings"}
//
// `:id` is a wire id, matched exactly: anything else is 404 NOT_FOUND "unknown agent: <id>". The
// work, its locks and the other answers are the agents service's
// (services/agents/agents_service.hpp); after an install or uninstall the manifest is rewritten.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_agents_endpoint();
Endpoint recorder_hooks_endpoint();
Endpoint install_agent_endpoint();
Endpoint reinstall_agent_endpoint();
Endpoint uninstall_agent_endpoint();

}  // namespace kestrune::api::handlers

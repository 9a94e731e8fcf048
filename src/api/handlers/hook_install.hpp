// The project hook install routes of the internal set:
//
//   POST /hooks/install?dry_run=true|false    body {"project_id","agent_id","approved_commands"?}
//   POST /hooks/uninstall?dry_run=true|false  the same body
//
// Both answer 200 with the preview {"dry_run","agent_id","file_path","format","merged_content",
// "warnings","commit_viable","best_effort","new_commands"}, also when a collision with the
// developer's own entry keeps the file unwritten (`commit_viable` false). An install whose new
// commands are not all among `approved_commands` answers 409 APPROVAL_MISMATCH and writes nothing;
// an agent that takes no user hooks (OpenCode, GitHub Copilot) answers 400 saying where its
// recorders come from instead. The work and its other answers are the
// hook install service's (services/hook_install/hook_install_service.hpp).
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint install_hooks_endpoint();
Endpoint uninstall_hooks_endpoint();

}  // namespace kestrune::api::handlers

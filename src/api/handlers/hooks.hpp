// The hook intake routes of the internal set: POST /hook/tool-use, /hook/stop, /hook/prompt,
// /hook/session and /hook/session-agent, posted by the hook commands installed in agents.
//
// Each handler collects the raw body under the group's limit (413 "Failed to buffer the request
// body: length limit exceeded" above it, 400 when it cannot be collected), whatever its content
// type, and hands it to the hook intake, whose answer it writes: 200 {} (or {"agent":"copilot"}
// on /hook/session-agent), a bare 400 for an unreadable body, a bare 404 for a call whose project
// admission fails. No span is opened: these calls are many and their refusals are not logged here.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint hook_tool_start_endpoint();
Endpoint hook_tool_use_endpoint();
Endpoint hook_stop_endpoint();
Endpoint hook_prompt_endpoint();
Endpoint hook_session_endpoint();
Endpoint hook_session_agent_endpoint();

}  // namespace kestrune::api::handlers

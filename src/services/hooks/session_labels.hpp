// The label of an agent session (its agent name) as the hook routes write and read it, and the
// working folder a session row gets.
//
// One session id may arrive both as "copilot" and as "claude" (Claude Code running a Copilot
// session): the row keeps "copilot", and "claude" calls for such a session of the same project
// are dropped by the routes that record. Lookups run under the caller's database lock; a failed
// lookup is logged at DEBUG and answers false.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::hooks {

inline constexpr std::string_view kHookSessionLogTarget = "kestrune_lib::api::handlers::hook_session";

// The payload's "/cwd", else "/workspace_roots/0" (non-empty strings, kept as sent), when it is
// at most 4000 bytes and the payload carries no agent id (a subagent never moves the folder).
std::optional<std::string> hook_session_cwd(const nlohmann::json& payload);

// The project of the session when it is stored as a Copilot session.
Result<std::optional<std::string>> copilot_session_project(db::Connection& connection, std::string_view session_id);

// Whether the session is stored as a Copilot session, of any project.
bool is_copilot_session(db::Connection& connection, std::string_view session_id);

// Whether a call naming `agent` is Claude Code's copy of a Copilot session of this project (no
// database read for any other agent).
bool is_claude_copy_of_copilot(db::Connection& connection, std::string_view project_id, std::string_view session_id,
                               std::string_view agent);

}  // namespace kestrune::services::hooks

// A joined project takes the id its room's operations carry: its `sync_state` starts keyed by the
// room's (cloud) id and is re-keyed to the sharer's project id when the first operation naming it
// is taken in; the project row the room created then gets the parts that never travel, an MCP
// token and a repository connection to the folder chosen at joining.
//
// A room operation may name any project id, so another id is accepted only while the engine still
// runs under the cloud id (a join not yet adopted), and only for a project that has no row here,
// or has neither sync state nor an MCP token (nothing of this device's own lives there). Every
// other operation naming another project is refused as an integrity conflict and never applied.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

struct SessionContext;

// None when the operation may go on; else the refusal's text.
Result<std::optional<std::string>> foreign_project_refusal(db::Connection& connection, std::string_view session_id,
                                                           std::string_view cloud_id, std::string_view op_project_id);

// Re-keys `sync_state` from `session_id` to `new_id`. The operations still unsent under `new_id`
// were written before the membership: they are retired. Inside the transaction that makes the
// project's rows here, so that a page write after it is the member's own edit.
Result<void> bind_room_to_project(db::Connection& connection, std::string_view session_id, std::string_view new_id);

// `bind_room_to_project`, then completes the project; `session_id` takes the new id.
Result<void> adopt_project_id(db::Connection& connection, std::string& session_id, const std::string& new_id);

// As `adopt_project_id` for a running session: the engine registry then names the engine by the
// new id too, so a local write of the project wakes it to push.
Result<void> adopt_session_project_id(SessionContext& session, const std::string& new_id);

// For a session whose room a snapshot's rebuild bound to `new_id` already: the session, the
// project's local parts and the engine registry follow.
Result<void> follow_bound_project_id(SessionContext& session, const std::string& new_id);

// A missing MCP token and repository connection are filled; a project with no row yet is left.
Result<void> complete_local_project(db::Connection& connection, std::string_view project_id);

}  // namespace kestrune::sync::engine

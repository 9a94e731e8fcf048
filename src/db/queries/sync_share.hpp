// The rows a share writes and reads beside the sync tables' own queries: the project's name for
// the gateway, the retiring of operations recorded while the project was local, and the new
// `sync_state` row of a project that has just been shared.
//
// Constant SQL with bound values; the caller holds the main connection under the labelled lock
// and, for the writes, runs them inside the share's one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The project's name; none when there is no such project.
Result<std::optional<std::string>> read_project_name(Connection& connection, std::string_view project_id);

// Every operation of the project still waiting in the outbox (seq NULL) becomes local history
// (seq -1), so that nothing recorded before the share reaches the new room. Rows with a room
// position, retired or refused keep theirs. Answers how many rows changed.
Result<std::int64_t> retire_unsent_ops(Connection& connection, std::string_view project_id);

// The freshly shared project's row: watermark 0, this member as maintainer, offline until its
// engine reports. A plain insert: a project that already has a row fails.
Result<void> insert_shared_state(Connection& connection, std::string_view project_id, std::string_view cloud_project_id,
                                 std::string_view org_id);

}  // namespace kestrune::db::queries

// The `sync_state` rows of joining an organisation project, and the map from cloud project ids to
// this installation's local copies that the organisation's project list is marked with.
//
// Constant SQL with bound values; the caller holds the main connection under the labelled lock
// and, for the join's writes, the transaction they belong to.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// True when a `sync_state` row has `cloud_project_id` as its key or as its cloud id: the row that
// sharing writes on the sharer's machine counts as joined as much as a join's own row.
Result<bool> cloud_project_present(Connection& connection, std::string_view cloud_project_id);

// The local project that left this room and was kept, unbound since: its id, or none.
Result<std::optional<std::string>> kept_copy_of_room(Connection& connection, std::string_view cloud_project_id);

struct JoinedSyncState {
    std::string cloud_project_id;  // also the row's key until the first snapshot names the project
    std::string org_id;
    std::string role;
    std::optional<std::string> local_path;  // NULL when none was chosen
};
// A plain insert with `last_seq` 0 and status "offline": an existing key fails it.
Result<void> insert_joined_sync_state(Connection& connection, const JoinedSyncState& row);

// Cloud project id -> local project id for the rows whose project exists locally, read in rowid
// order so that of two rows with one cloud id the later wins.
Result<std::map<std::string, std::string>> local_project_ids_by_cloud_id(Connection& connection);

}  // namespace kestrune::db::queries

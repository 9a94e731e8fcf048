// The `sync_state` columns the sync engine keeps (organisation, watermark, epoch, status, cached
// role), the start-up sweep's orphan test and the unlinking of a project's sync bookkeeping.
//
// Constant SQL with bound values; the caller holds the connection (an engine its own, everyone
// else the main one under the labelled lock). A missing row is never an error: readers answer
// none (or 0 for the numbers) and writers change nothing. Every write stamps `updated_at` with the
// database clock. The status and role readers are in sync_ops.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

Result<std::optional<std::string>> read_sync_org_id(Connection& connection, std::string_view project_id);
Result<std::optional<std::string>> read_cloud_project_id(Connection& connection, std::string_view project_id);
Result<std::int64_t> read_last_seq(Connection& connection, std::string_view project_id);
Result<std::int64_t> read_room_epoch(Connection& connection, std::string_view project_id);

Result<void> store_sync_status(Connection& connection, std::string_view project_id, std::string_view status);
Result<void> write_role_cache(Connection& connection, std::string_view project_id, std::string_view role);
Result<void> write_room_epoch(Connection& connection, std::string_view project_id, std::int64_t epoch);
// Moves `last_seq` up to `seq`; a lower or equal `seq` changes nothing.
Result<void> raise_last_seq(Connection& connection, std::string_view project_id, std::int64_t seq);

// What the sync badge reads of a project; a NULL or a value of another type in any of the four
// columns fails the read.
struct SyncStateRow {
    std::string cloud_project_id;
    std::int64_t last_seq = 0;
    std::string role_cache;
    std::string status;
};
Result<std::optional<SyncStateRow>> read_sync_state_row(Connection& connection, std::string_view project_id);
// Operations not acknowledged by the room, recorded under either of the project's ids.
Result<std::int64_t> count_unsent_ops(Connection& connection, std::string_view project_id, std::string_view cloud_project_id);
Result<std::int64_t> count_pending_conflicts(Connection& connection, std::string_view project_id);

// Whether the project has a `sync_state` row, the mark of a shared project.
Result<bool> sync_state_exists(Connection& connection, std::string_view project_id);

// Every shared project's id, in the order the table yields them.
Result<std::vector<std::string>> list_synced_project_ids(Connection& connection);

// The local projects linked to one cloud project (the copy shared from here and any joined
// copies), by ascending project id. A row that cannot be read fails the whole list.
Result<std::vector<std::string>> list_linked_copies(Connection& connection, std::string_view cloud_project_id);

// A `sync_state` row left behind by a deleted project: keyed apart from its cloud id, no project
// row of that id, and operations of it still logged. None when the row is gone.
Result<std::optional<bool>> sync_state_is_orphan(Connection& connection, std::string_view project_id);

// In one transaction: every sequenced operation of the project is retired (seq -1), the room it
// leaves is recorded as its copy's (`sync_left_room`), its chain heads, conflicts and `sync_state`
// row go. Answers how many of its operations were never sent.
// Any failure leaves everything as it was.
Result<std::int64_t> unlink_sync_rows(Connection& connection, std::string_view project_id);

}  // namespace kestrune::db::queries

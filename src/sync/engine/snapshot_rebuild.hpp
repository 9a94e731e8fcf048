// The table work of a rebuild from a room snapshot, inside the rebuild's transaction on the
// engine's connection: the project's synced rows captured (before and after, for the history),
// the rows this device's unsent operations keep alive, the removal of local rows the snapshot no
// longer carries (children before parents), and this device's unsent edits laid back over the
// rebuilt rows. Nothing here commits, logs or announces; every error fails the rebuild.
//
// Two project ids come in: the one the snapshot is written under (`rebuild_id`) and the one the
// engine runs under (`engine_id`); they differ only when the rebuild took the snapshot's own id.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "db/queries/sync_snapshot_rows.hpp"
#include "sync/entities.hpp"
#include "sync/local_op.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

// The position of a synced table in the row-description order, and a row id.
using CaptureKey = std::pair<std::size_t, std::string>;
using RowCapture = std::map<CaptureKey, nlohmann::json>;
// (entity, entity id) as `sync_op` names rows.
using EntityKeySet = std::set<std::pair<std::string, std::string>>;
using SnapshotIdSets = std::vector<std::unordered_set<std::string>>;  // one per synced table

Result<RowCapture> capture_synced_rows(db::Connection& connection, std::string_view project_id);

// Rows this device made and has not sent, under either project id. A row it only changed and has
// not sent the change of is not among them: the snapshot lacking it, the room deleted it, and the
// change is settled against that deletion as on every member.
Result<EntityKeySet> unsent_row_keys(db::Connection& connection, std::string_view rebuild_id,
                                     std::string_view engine_id);

// Deletes the project's rows of the table that the snapshot lacks and nothing protects; the
// number of ids chosen. A row that verified operations of the room hold (`room_rows`) is never
// deleted: it goes to `withheld` instead, and the caller refuses such a snapshot.
Result<std::size_t> delete_rows_missing_from_snapshot(db::Connection& connection, const RowSpec& spec,
                                                      std::string_view rebuild_id,
                                                      const std::unordered_set<std::string>& snapshot_ids,
                                                      const EntityKeySet& protected_keys, const EntityKeySet& room_rows,
                                                      std::vector<std::pair<std::string, std::string>>& withheld);

// A row's unsent update patches laid back: the last one applied, and the row before the first.
struct RepatchRecord {
    LocalOp op;
    nlohmann::json before;
};
Result<std::vector<RepatchRecord>> reapply_pending_updates(db::Connection& connection, std::string_view rebuild_id,
                                                           std::string_view engine_id);

// This device's unsent deletes laid back: a row the snapshot still carries that this device has
// deleted and not yet sent the deletion of goes again (the room deletes it once the outbox is
// pushed). The number of rows deleted.
Result<std::size_t> reapply_pending_deletes(db::Connection& connection, std::string_view rebuild_id,
                                            std::string_view engine_id);

// A stored `sync_op` row as an operation; none when its kind or payload cannot be read.
std::optional<LocalOp> stored_op_to_local(const db::queries::StoredOpRow& row);

}  // namespace kestrune::sync::engine

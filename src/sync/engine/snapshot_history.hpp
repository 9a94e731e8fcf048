// What a rebuild from a room snapshot changed, as version-history events: the project's synced
// rows before and after the rebuild compared row by row (the id and the two timestamps left out),
// then written after the rebuild committed, all of them or none, with actor "system" and detail
// "snapshot-bootstrap". Writing is best effort: a failure is logged and the rebuild stands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "sync/engine/snapshot_rebuild.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

struct HistoryChange {
    std::string entity_type, entity_id;
    std::string event_type;  // "create", "update", "delete"
    std::optional<std::string> field_changed, old_value, new_value;
};

// Ordered by table position, row id, then column order.
Result<std::vector<HistoryChange>> diff_synced_rows(const RowCapture& before, const RowCapture& after);

void write_snapshot_history(db::Connection& version_db, const std::vector<HistoryChange>& changes);

}  // namespace kestrune::sync::engine

// Writing the version history's `spec_event` rows: the one writer of the change log (the sync
// projection's created, deleted or changed fields, a project's deletion, a rollback's restores).
// On the version-history connection, which the caller holds; each row is one insert on its own,
// outside any transaction.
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

struct SpecEventRow {
    std::string_view entity_type, entity_id;
    std::string_view event_type;  // "create", "update", "delete", "restore"
    std::optional<std::string> field_changed = std::nullopt, old_value = std::nullopt, new_value = std::nullopt;
    std::string_view actor, actor_detail = {};  // an empty detail is stored as ''
    std::string_view op_id = {};                // empty: the change came from no operation
    std::optional<std::int64_t> snapshot_id = std::nullopt;  // the snapshot a restore brought back
};

// Returns the new row's id; `id`, `timestamp` and `project_id` are left to the table. A row the
// table's checks refuse fails with "constraint violation logging event: <entity>/<event>/<actor>"
// and writes nothing.
Result<std::int64_t> log_spec_event(Connection& version_db, const SpecEventRow& row);

}  // namespace kestrune::db::queries

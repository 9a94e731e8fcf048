// Writing the version history's `spec_event` rows that the operations of the twelve synced kinds
// project into (one per created, deleted or changed field). On the version-history connection,
// which the caller holds; each row is one insert on its own, outside any transaction.
#pragma once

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
    std::string_view event_type;  // "create", "update", "delete"
    std::optional<std::string> field_changed, old_value, new_value;
    std::string_view actor, actor_detail;
    std::string_view op_id;
};

// `id`, `timestamp`, `snapshot_id` and `project_id` are left to the table.
Result<void> insert_spec_event(Connection& version_db, const SpecEventRow& row);

}  // namespace kestrune::db::queries

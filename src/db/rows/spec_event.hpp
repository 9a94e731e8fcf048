// One row of the version database's `spec_event` log as every reader returns it: the twelve
// columns "id, timestamp, entity_type, entity_id, event_type, field_changed, old_value, new_value,
// actor, actor_detail, snapshot_id, op_id" in that order (`project_id` is only ever a filter).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::db::rows {

struct SpecEvent {
    std::int64_t id = 0;
    std::string timestamp, entity_type, entity_id, event_type;
    std::optional<std::string> field_changed, old_value, new_value;
    std::string actor, actor_detail;
    std::optional<std::int64_t> snapshot_id;
    std::optional<std::string> op_id;
};

}  // namespace kestrune::db::rows

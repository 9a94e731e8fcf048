// The answers of the version-history routes, compact, members in a fixed order, absent values as
// null:
// - an event: id, timestamp, entity_type, entity_id, event_type, field_changed, old_value,
//   new_value, actor, actor_detail, snapshot_id, op_id; the page's form adds `verified`;
// - a snapshot: id, timestamp, project_state, trigger, label. `project_state` is the stored body
//   as one JSON string (not a nested object): a client parses it a second time.
#pragma once

#include <string>
#include <vector>

#include "services/version/version_history.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

void serialize_spec_snapshot(util::json::Writer& writer, const db::queries::SpecSnapshot& snapshot);

std::string spec_event_views_json(const std::vector<services::version::SpecEventView>& events);
std::string spec_events_json(const std::vector<services::version::SpecEvent>& events);
std::string spec_snapshot_json(const db::queries::SpecSnapshot& snapshot);

}  // namespace kestrune::api::records

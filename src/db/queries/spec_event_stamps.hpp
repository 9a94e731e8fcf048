// The project stamps of the version history's `spec_event` rows.
//
// Rows are appended without their project; stamping fills `project_id` in afterwards, once, and
// remembers in `spec_event_stamp_cursor` the highest row it has examined (the cursor only rises).
// All functions take the version-history connection, which the caller holds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct UnstampedEvent {
    std::int64_t id = 0;
    std::string entity_type;
    std::string entity_id;
};

// What the history itself says about an entity's project.
struct EntityEvidence {
    std::optional<std::string> stamped_project;  // the project already stamped on one of its rows
    // The non-empty text members of the object its newest delete (else newest create) recorded;
    // none when no such value is a JSON object.
    std::optional<std::map<std::string, std::string>> value;
};

struct EventStamp {
    std::int64_t event_id = 0;
    std::string project_id;
};

// 0 when the cursor row is missing.
Result<std::int64_t> read_stamp_cursor(Connection& version_db);
// Unstamped rows with an id above `after_id`, ascending, at most `limit`.
Result<std::vector<UnstampedEvent>> list_unstamped_spec_events(Connection& version_db, std::int64_t after_id,
                                                               std::int64_t limit);
// Values that are not a JSON object are skipped.
Result<EntityEvidence> infer_spec_event_project(Connection& version_db, const std::string& entity_type,
                                                const std::string& entity_id);
// One transaction: each stamp fills only an empty `project_id`; the cursor becomes the larger of
// its stored value and `last_examined_id`. Nothing of the batch stays on failure.
Result<void> stamp_spec_event_projects(Connection& version_db, const std::vector<EventStamp>& stamps,
                                       std::int64_t last_examined_id);

}  // namespace kestrune::db::queries

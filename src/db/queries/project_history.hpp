// The reads of a project's history page: its stamped `spec_event` rows (version-history
// connection) and which of their operations are verified (main connection).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct HistoryEventRow {
    std::int64_t id = 0;
    std::string timestamp;
    std::string entity_type;
    std::string entity_id;
    std::string event_type;
    std::optional<std::string> field_changed;
    std::optional<std::string> old_value;
    std::optional<std::string> new_value;
    std::string actor;
    std::string actor_detail;
    std::optional<std::int64_t> snapshot_id;
    std::optional<std::string> op_id;
};

// The position after which a page starts: rows strictly older than (ts, id).
struct EventBound {
    std::string ts;
    std::int64_t id = 0;
};

// The project's rows newest first by (timestamp, id), after `bound` when given, at most `limit`.
Result<std::vector<HistoryEventRow>> page_project_spec_events(Connection& version_db, const std::string& project_id,
                                                              const std::optional<EventBound>& bound,
                                                              std::int64_t limit);

// The op ids among `op_ids` whose `sync_op` row is verified; asked in chunks of at most 500.
Result<std::set<std::string>> verified_op_ids(Connection& main_db, const std::set<std::string>& op_ids);

}  // namespace kestrune::db::queries

// The reads of a project's history page: its stamped `spec_event` rows (version-history
// connection) and which of their operations are verified (main connection).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/spec_events.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// A page row is the log's one event record.
using HistoryEventRow = SpecEvent;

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

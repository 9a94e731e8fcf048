// How far agents may trust a project's map of context nodes: the age of its newest active node,
// the observed file changes still waiting for review, and whether the map counts as stale.
//
// The caller holds the database lock and passes the current time, so every call is judged afresh.
#pragma once

#include <chrono>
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

inline constexpr std::int64_t kStaleAfterSeconds = 604800;  // 7 days

// The newest `updated_at` of the project's active nodes (?1): one seek of its index.
inline constexpr std::string_view kNewestActiveNodeSql =
    "SELECT MAX(updated_at) FROM context_node WHERE project_id = ?1 AND active = 1";

struct IndexStaleness {
    std::optional<std::string> index_as_of;  // the newest `updated_at` of an active node, as stored
    std::optional<std::int64_t> index_age_days;
    std::int64_t pending_changes = 0;  // reported only; never makes the map stale
    bool stale = false;
    std::vector<std::string> reasons;  // at most one
};

Result<IndexStaleness> compute_index_staleness(Connection& connection, std::string_view project_id,
                                               std::chrono::system_clock::time_point now);

// "%Y-%m-%d" of a stamp `util::time::parse_index_timestamp` reads (its UTC date); "" otherwise.
std::string format_index_date(std::string_view stamp);

// The agent-facing line, none when the map is not stale.
std::optional<std::string> stale_map_warning(const IndexStaleness& staleness);
// The session digest's line, none when the map is not stale.
std::optional<std::string> stale_spec_map_warning(const IndexStaleness& staleness);

}  // namespace kestrune::db::queries

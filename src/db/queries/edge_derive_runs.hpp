// The edge_derive_run table: one closed row per edge derivation of a project, with its counters,
// the candidate count of every signal that ran and the run's error lines.
//
// The deriver inserts and closes a row inside one transaction, so a stored row is always closed.
// Functions over the caller's connection; the caller holds the database lock or its transaction.
// Errors: NotFound "edge_derive_run not found: <id>", Database for every database failure (an
// unknown project id among them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// Eleven fields in column order.
struct EdgeDeriveRun {
    std::string id;
    std::string project_id;
    std::string trigger;  // "watcher", "apply", "manual", "import" or "scheduled"
    std::string started_at;
    std::optional<std::string> completed_at;
    std::int64_t edges_added = 0;
    std::int64_t edges_refreshed = 0;
    std::int64_t removals_proposed = 0;
    std::int64_t candidates_below_threshold = 0;
    std::string signal_stats_json = "{}";
    std::string errors_json = "[]";
    bool operator==(const EdgeDeriveRun&) const = default;
};

struct DeriveRunCounts {
    std::int64_t edges_added = 0;
    std::int64_t edges_refreshed = 0;
    std::int64_t removals_proposed = 0;
    std::int64_t candidates_below_threshold = 0;
    std::string signal_stats_json = "{}";
    std::string errors_json = "[]";
};

// Opens a run row (counters 0, not completed) and returns it as stored.
Result<EdgeDeriveRun> insert_derive_run(Connection& connection, const std::string& project_id,
                                        const std::string& trigger);

Result<EdgeDeriveRun> load_derive_run(Connection& connection, const std::string& id);

// Stamps completed_at with now and writes the counters.
Result<void> close_derive_run(Connection& connection, const std::string& id, const DeriveRunCounts& counts);

}  // namespace kestrune::db::queries

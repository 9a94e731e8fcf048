// The last step of every topology pass: derive the project's automatic context edges from the
// topology just stored (the deriver, context_engine/edges/deriver.hpp, with the registered
// signals).
//
// The plan reads the whole project (nodes, mappings, the repository's file names, the topology,
// every node's content), so it runs on a read-only connection of its own to the main database
// file, in one read transaction (a consistent snapshot in WAL mode), without the main lock; only
// the apply takes the lock. A main database without a file (in memory) plans under the lock
// instead, as does a pass whose read connection cannot be opened (one WARN). Every outcome is
// logged under the sink's target; nothing is retried (the next pass derives again) but an apply
// that meets another connection's write lock: it gives the lock back at once and the same plan is
// applied after a pause off the lock, until it passes or the exit ends the step with nothing written.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "core/app_error.hpp"
#include "db/connection.hpp"
#include "services/changes/change_channels.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::context_engine::topology {

inline constexpr char kEdgePlanLabel[] = "topology_sink::edge_plan";
inline constexpr char kEdgeApplyLabel[] = "topology_sink::edge_apply";

// `database_file`: the main connection's file, or none for an in-memory database. `stop`: the
// program's exit, which ends an apply put off behind another connection's write lock.
void derive_edges_after_pass(db::DbMutex& db, const std::string& project_id, services::changes::TopologyTrigger trigger,
                             const std::optional<std::string>& database_file, std::stop_token stop = {});

}  // namespace kestrune::context_engine::topology

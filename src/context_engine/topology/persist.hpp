// Makes a project's stored topology agree with one pass: records the pass as an extraction run,
// merges nodes and edges, removes stale edges and nodes no edge touches any more.
//
// The caller holds the main connection under the labelled lock, with no transaction open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "context_engine/topology/extraction.hpp"
#include "context_engine/topology/walk.hpp"
#include "core/app_error.hpp"
#include "services/changes/change_channels.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::context_engine::topology {

struct PersistOutcome {
    std::string run_id;
    std::vector<std::string> errors;
    std::int64_t nodes_upserted = 0;
    std::int64_t edges_upserted = 0;
    std::int64_t nodes_deleted = 0;
    std::int64_t edges_deleted = 0;
    std::int64_t nodes_changed = 0;  // returned only
    std::int64_t edges_changed = 0;  // returned only
    std::int64_t files_processed = 0;
};

Result<PersistOutcome> persist_topology_extraction(db::Connection& connection, const ExtractorRegistry& registry,
                                                   const std::string& project_id,
                                                   services::changes::TopologyTrigger trigger, const WalkOutput& walk);

}  // namespace kestrune::context_engine::topology

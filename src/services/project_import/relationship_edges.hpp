// Relationship items of an apply into context edges between the nodes their ends name.
//
// Runs after every item became a node, so an edge may join nodes the same apply created. Each
// problem with one item (content not JSON, an end missing, a kind with no relationship, a node
// not found, a self-edge, a write the store refuses such as a duplicate edge) is logged and the
// item skipped; only a failing node lookup ends the request, keeping the edges written before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/ingestion_records.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync {
class LocalWriteRoad;
}

namespace kestrune::services::project_import {

// The number of edges written, through the road as "system"/"import".
Result<std::uint64_t> create_relationship_edges(db::Connection& held, const sync::LocalWriteRoad& road,
                                                const std::string& project_id,
                                                const std::vector<db::queries::IngestionItem>& items);

}  // namespace kestrune::services::project_import

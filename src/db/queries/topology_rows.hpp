// The row readers and column lists of the topology tables, shared by the store's reads and the
// persistence of a pass, which reads back what it writes with the same columns.
#pragma once

#include "db/queries/topology.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

// Every select of a topology record starts with one of these; the readers below take the
// columns by position in exactly this order.
#define KESTRUNE_TOPOLOGY_NODE_COLUMNS                                                                    \
    "SELECT id, project_id, kind, name, qualifier, source_file, source_line, attrs_json, created_at, " \
    "updated_at FROM topology_node_visible"
#define KESTRUNE_TOPOLOGY_EDGE_COLUMNS                                                                     \
    "SELECT id, project_id, source_id, target_id, relation, extractor, source_file, source_line, " \
    "attrs_json, created_at FROM topology_edge_visible"
#define KESTRUNE_TOPOLOGY_RUN_COLUMNS                                                                          \
    "SELECT id, project_id, started_at, finished_at, trigger, files_processed, nodes_upserted, "      \
    "edges_upserted, nodes_deleted, edges_deleted, errors_json FROM topology_extraction_run"

rows::ReadResult<TopologyNode> topology_node_from_row(const Statement& row);
rows::ReadResult<TopologyEdge> topology_edge_from_row(const Statement& row);
rows::ReadResult<TopologyRun> topology_run_from_row(const Statement& row);

// Row steps (AppError Database on any failure).
rows::StepOutcome<TopologyNode, AppError> next_topology_node_row(Statement& statement);
rows::StepOutcome<TopologyEdge, AppError> next_topology_edge_row(Statement& statement);
rows::StepOutcome<TopologyRun, AppError> next_extraction_run_row(Statement& statement);

}  // namespace kestrune::db::queries

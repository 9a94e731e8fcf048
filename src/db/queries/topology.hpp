// The stored code topology: nodes, edges and extraction runs of a project, their row readers,
// and the reads the topology routes and the pass's persistence use.
//
// The caller holds the main connection under the labelled lock; nothing here locks. Database
// failures are AppError Database; partial lists are discarded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct TopologyNode {
    std::string id;
    std::string project_id;
    std::string kind;
    std::string name;
    std::optional<std::string> qualifier;
    std::optional<std::string> source_file;
    std::optional<std::int64_t> source_line;
    std::string attrs_json;
    std::string created_at;
    std::string updated_at;
};

struct TopologyEdge {
    std::string id;
    std::string project_id;
    std::string source_id;
    std::string target_id;
    std::string relation;
    std::string extractor;
    std::optional<std::string> source_file;
    std::optional<std::int64_t> source_line;
    std::string attrs_json;
    std::string created_at;
};

struct TopologyRun {
    std::string id;
    std::string project_id;
    std::string started_at;
    std::optional<std::string> finished_at;
    std::string trigger;
    std::int64_t files_processed = 0;
    std::int64_t nodes_upserted = 0;
    std::int64_t edges_upserted = 0;
    std::int64_t nodes_deleted = 0;
    std::int64_t edges_deleted = 0;
    std::string errors_json;
};

// One code reference of the project: the file an edge was found in, the file of the topology node
// it points to, and that node's name. Either file may be absent.
struct TopologyReference {
    std::optional<std::string> source_file;
    std::optional<std::string> target_source_file;
    std::string target_name;
};

Result<std::vector<TopologyNode>> list_project_topology_nodes(Connection& connection, std::string_view project_id);
Result<std::vector<TopologyEdge>> list_project_topology_edges(Connection& connection, std::string_view project_id);
// The rows of the two listings in the same order, handed to `visit` one at a time rather than
// collected, so a large graph is never held whole; `visit` returning false ends the read early.
Result<void> visit_project_topology_nodes(Connection& connection, std::string_view project_id,
                                          const std::function<bool(const TopologyNode&)>& visit);
Result<void> visit_project_topology_edges(Connection& connection, std::string_view project_id,
                                          const std::function<bool(const TopologyEdge&)>& visit);
Result<std::optional<TopologyNode>> find_topology_node(Connection& connection, std::string_view project_id,
                                                       std::string_view node_id);
Result<std::vector<TopologyEdge>> list_topology_node_edges(Connection& connection, std::string_view project_id,
                                                           std::string_view node_id);
Result<std::vector<TopologyNode>> list_topology_neighbors(Connection& connection, std::string_view project_id,
                                                          std::string_view node_id);
// Every edge of the project joined to its target node, in the order the database yields them.
Result<std::vector<TopologyReference>> list_topology_references(Connection& connection, std::string_view project_id);
Result<TopologyRun> topology_run_by_id(Connection& connection, std::string_view run_id);
Result<std::vector<TopologyRun>> recent_topology_runs(Connection& connection, std::string_view project_id,
                                                      std::uint32_t limit);
Result<std::optional<TopologyRun>> latest_topology_run(Connection& connection, std::string_view project_id);

}  // namespace kestrune::db::queries

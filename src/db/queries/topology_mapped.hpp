// The two topology reads behind "which code does a context node govern": how connected each
// topology node is, and the nodes that name a source file.
//
// Constant SQL with bound values only; the caller holds the main database lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct SourcedTopologyNode {
    std::string id;
    std::string kind;
    std::string name;
    std::string source_file;  // as stored, separators not normalised
};

// Per topology node id, how many of the project's edges touch it: one for each end, so an edge
// from a node to itself counts twice. Nodes no edge touches are absent.
Result<std::unordered_map<std::string, std::size_t>> topology_node_degrees(Connection& connection,
                                                                           std::string_view project_id);

// The project's topology nodes that have a source file, in the order the table gives them.
Result<std::vector<SourcedTopologyNode>> list_sourced_topology_nodes(Connection& connection,
                                                                     std::string_view project_id);

}  // namespace kestrune::db::queries

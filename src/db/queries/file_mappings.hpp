// The file_mapping table as the plan's enforcement needs it: whether a context node has a
// mapping, which nodes of a project have one, and adding a mapping.
//
// Constant SQL with bound values only; the caller holds the database lock.
#pragma once

#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// True when a mapping of the project names the node (reads one row at most).
Result<bool> node_has_file_mapping(Connection& connection, const std::string& project_id, const std::string& node_id);

// The node id of every mapping of the project (a node mapped twice is named twice), in no
// particular order. One pass over the project's mappings: no index leads from a node to its
// mappings, so asking `node_has_file_mapping` node by node scans them once per node.
Result<std::vector<std::string>> mapped_context_node_ids(Connection& connection, const std::string& project_id);

// Inserts a mapping with a new row id and returns that id. Every database failure, the unique
// (project, glob, node) constraint and the node's foreign key among them, is returned.
Result<std::string> insert_file_mapping(Connection& connection, const std::string& project_id,
                                        const std::string& glob_pattern, const std::string& node_id);

}  // namespace kestrune::db::queries

// Reads of the context_node table: a project's nodes, and whether a node belongs to a project.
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

// A context_node row with the columns read so far.
struct ContextNode {
    std::string id;
    std::string type;  // rule, spec or standard
    bool active = true;
};

// Every node of the project, active or not, ordered by `created_at`.
Result<std::vector<ContextNode>> list_project_context_nodes(Connection& connection, const std::string& project_id);

// True when a node with this id exists and belongs to the project.
Result<bool> context_node_in_project(Connection& connection, const std::string& project_id, const std::string& node_id);

}  // namespace kestrune::db::queries

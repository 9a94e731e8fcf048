// Reads of the context_node table: a project's spec documents, and whether a node belongs to a
// project.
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

// The ids of the project's spec documents: its active nodes of type `standard` or `spec`, in no
// particular order.
Result<std::vector<std::string>> list_spec_document_ids(Connection& connection, const std::string& project_id);

// True when a node with this id exists and belongs to the project.
Result<bool> context_node_in_project(Connection& connection, const std::string& project_id, const std::string& node_id);

}  // namespace kestrune::db::queries

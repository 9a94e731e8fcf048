// The project-wide reads behind the marks of the node list: which nodes came from the project
// import, and each node's first file mapping (the path a hidden standard stands for).
//
// Constant SQL with bound values only; the caller holds the database lock.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The project's nodes that the import wrote: a create operation by `system` with the detail
// "import" or one ending " (import)"; or, with no create operation other than the sharing
// baselines', at least one literal mapping (non-empty, none of `*?[{`).
Result<std::unordered_set<std::string>> imported_context_node_ids(Connection& connection,
                                                                  const std::string& project_id);

// Node id to the glob of its first mapping (oldest `created_at`, then smallest id), for each node
// of the project that has one.
Result<std::unordered_map<std::string, std::string>> first_glob_by_node(Connection& connection,
                                                                        const std::string& project_id);

// (id, name) of the project's active nodes of type "standard", oldest first: the only nodes the
// hidden-node rule looks at, read without their content.
Result<std::vector<std::pair<std::string, std::string>>> active_standard_nodes(Connection& connection,
                                                                              const std::string& project_id);

}  // namespace kestrune::db::queries

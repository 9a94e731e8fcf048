// The context groups of the internal set: context nodes (with the agent map and context
// resolution), context edges, proposed edge changes, file mappings, the full-text search,
// version history and rollback, the code topology and the enforcement coverage view.
//
// Each function returns one resource group with its routes in table order; none carries a check
// beyond the internal set's local token.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::routes {

Router context_node_routes();
Router context_edge_routes();
Router edge_change_routes();
Router file_mapping_routes();
Router search_routes();
Router version_history_routes();
Router topology_routes();
Router enforcement_routes();

}  // namespace kestrune::api::routes

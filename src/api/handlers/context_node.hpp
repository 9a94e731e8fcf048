// The context-node routes of the internal set (the page's Spec panel):
//
//   GET    /project/:project_id/context-nodes   the paged list (`limit`, `after`), newest first, each
//                                               node followed by `source` and `agent_hidden`
//   GET    /context-nodes/:id                   200 with the node
//   POST   /context-nodes                       201 with the new node read back
//   PUT    /context-nodes/:id                   200 with the node read back (`updated_at` never moves)
//   DELETE /context-nodes/:id                   204 with no body
//
// Blocked content answers 500 INTERNAL_ERROR "Content rejected: …", which the page shows as is.
// List, get and create live in context_node.cpp; update and delete in context_node_write.cpp.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_context_nodes_endpoint();
Endpoint get_context_node_endpoint();
Endpoint create_context_node_endpoint();
Endpoint update_context_node_endpoint();
Endpoint delete_context_node_endpoint();

}  // namespace kestrune::api::handlers

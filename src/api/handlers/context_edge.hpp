// The context edge routes of the internal set (the page's Spec panel; no MCP variant):
//
//   GET    /context-nodes/:node_id/edges   200 with the node's edges, either direction, oldest first
//   POST   /context-edges                  201 with the new manual edge read back
//   DELETE /context-edges/:id              204 with no body
//
// Writes go through the local-write road under the source node's project, as the
// X-Kestrune-Actor header names the actor.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_edges_for_node_endpoint();
Endpoint create_context_edge_endpoint();
Endpoint delete_context_edge_endpoint();

}  // namespace kestrune::api::handlers

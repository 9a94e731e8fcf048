// The agents' reads of context nodes, in the MCP set behind the project token; the token's
// project is the only one they see (a node of another project answers like a missing one):
//
//   GET /spec/node/:id?sections=&full=&chunk=   one active node; over 8192 bytes an outline of its
//                                               sections, chosen sections or one page of 8192
//                                               characters unless `full`
//   GET /project/context-nodes?limit=&after=    a page of active nodes, newest first
//   GET /spec/node/:id/neighbors                {"governs","inbound","node_id","outbound"}, keys
//                                               in byte order at every level
//   GET /context-pointers?project_id=&scope=&map_kind=&map_scope_level=&include_hidden=
//                                               the agent map for the text in `scope`; a
//                                               `project_id` other than the token's is refused
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_context_node_mcp_endpoint();
Endpoint list_context_nodes_mcp_endpoint();
Endpoint get_context_node_neighbors_mcp_endpoint();
Endpoint resolve_context_pointers_mcp_endpoint();

}  // namespace kestrune::api::handlers

// The topology routes, internal (project id in the path) and MCP (the project of the token's
// `ProjectScope`):
//   GET  …/topology                 the whole graph and the latest run
//   GET  …/topology/node/:node_id   one node, its inbound and outbound edges (MCP: and neighbours);
//                                   404 "topology node: <id>" when the project has no such node
//   GET  …/topology/summary         counts by kind and by reader, the ten best-connected nodes, the
//                                   latest run
//   GET  …/topology/runs            the 50 newest runs, newest first
//   POST …/topology/rebuild         202 with an empty body once a manual pass is queued; 404 for
//                                   an unknown project; 503 "derive queue full: …" when the
//                                   sink's queue is full or closed
//   GET  …/topology/events          server-sent "delta" events of the project's changed topology,
//                                   with keep-alive comments while quiet
// Reads only (the rebuild only queues); only the rebuild checks that the project exists.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_topology_endpoint();
Endpoint get_topology_node_endpoint();
Endpoint get_topology_summary_endpoint();
Endpoint list_topology_runs_endpoint();
Endpoint post_topology_rebuild_endpoint();
Endpoint topology_events_endpoint();

Endpoint list_topology_mcp_endpoint();
Endpoint get_topology_node_mcp_endpoint();
Endpoint get_topology_summary_mcp_endpoint();
Endpoint list_topology_runs_mcp_endpoint();
Endpoint post_topology_rebuild_mcp_endpoint();
Endpoint topology_events_mcp_endpoint();

}  // namespace kestrune::api::handlers

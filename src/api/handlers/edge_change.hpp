// The edge change routes of the internal set (the page's review of the deriver's proposals; no
// MCP variant):
//
//   POST /projects/:project_id/edges/rederive  200 with the run summary of one derivation of the
//                                             project's automatic edges (trigger manual)
//   GET  /projects/:project_id/edge-changes   200 with the project's pending proposals, newest
//                                             first; `status`, when given, must be "pending"
//   POST /edge-changes/:id/accept             200 {"outcome":"removed"|"already_settled"}
//   POST /edge-changes/:id/reject             200 {"outcome":"promoted"|"already_settled"}
//
// Accepting and rejecting are the developer's decisions: the routes table puts them behind the
// page's capability. The reviewer written is the X-Kestrune-Actor header's kind.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint rederive_edges_endpoint();
Endpoint list_edge_changes_endpoint();
Endpoint accept_edge_change_endpoint();
Endpoint reject_edge_change_endpoint();

}  // namespace kestrune::api::handlers

// The JSON forms of the stored topology records, used unchanged by every answer that carries one:
// compact, members in field order, absent optionals as null. `attrs_json` and `errors_json` go
// out as strings holding the stored text, never as embedded values.
#pragma once

#include <vector>

#include "api/records/response_values.hpp"
#include "db/queries/topology.hpp"

namespace kestrune::api::records {

void serialize_topology_node(util::json::Writer& writer, const db::queries::TopologyNode& node);
void serialize_topology_edge(util::json::Writer& writer, const db::queries::TopologyEdge& edge);
void serialize_topology_run(util::json::Writer& writer, const db::queries::TopologyRun& run);

// The same forms as text, for the answers that embed them (listing, node detail, summary).
EmbeddedJson embed_topology_run(const db::queries::TopologyRun& run);
std::vector<EmbeddedJson> embed_topology_nodes(const std::vector<db::queries::TopologyNode>& nodes);
std::vector<EmbeddedJson> embed_topology_edges(const std::vector<db::queries::TopologyEdge>& edges);

}  // namespace kestrune::api::records

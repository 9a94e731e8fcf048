// The JSON form of a context edge: nine members in field order, an absent (or non-finite)
// confidence and an absent `last_verified_at` written as null, `signals_json` as the stored text
// in a JSON string (never parsed).
#pragma once

#include <string>
#include <vector>

#include "db/queries/context_edges.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

void serialize_context_edge(util::json::Writer& writer, const db::queries::ContextEdge& edge);
// The same members in ascending byte order of their keys, for answers sorted at every level.
void serialize_context_edge_sorted(util::json::Writer& writer, const db::queries::ContextEdge& edge);
// The compact object as text.
std::string context_edge_json(const db::queries::ContextEdge& edge);
// A JSON array of edges, in the order given.
std::string context_edges_json(const std::vector<db::queries::ContextEdge>& edges);

}  // namespace kestrune::api::records

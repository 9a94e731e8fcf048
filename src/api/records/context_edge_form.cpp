/*
 * Writes context edges as JSON in two member orders, and gives the field-order form as text for
 * one edge or a list. The serializers append one object to a writer the caller owns, so an edge
 * can be nested in a larger answer; the text functions make their own writer, run the serializer
 * and take the result. The two member lists are separate, so a new edge field has to be added to
 * both.
 */
#include "api/records/context_edge_form.hpp"

#include "util/json/writer.hpp"

namespace kestrune::api::records {

void serialize_context_edge(util::json::Writer& writer, const db::queries::ContextEdge& edge) {
    writer.begin_object();
    writer.member("id", edge.id);
    writer.member("source_node_id", edge.source_node_id);
    writer.member("target_node_id", edge.target_node_id);
    writer.member("relationship", edge.relationship);
    writer.member("origin", edge.origin);
    writer.member("confidence", edge.confidence);
    writer.member("last_verified_at", edge.last_verified_at);
    writer.member("signals_json", edge.signals_json);
    writer.member("created_at", edge.created_at);
    writer.end_object();
}

// Nothing sorts at run time: members come out in call order, so a new one must be put at its
// byte-order place. A key "kind", for example, would go between "id" and "last_verified_at".
void serialize_context_edge_sorted(util::json::Writer& writer, const db::queries::ContextEdge& edge) {
    writer.begin_object();
    writer.member("confidence", edge.confidence);
    writer.member("created_at", edge.created_at);
    writer.member("id", edge.id);
    writer.member("last_verified_at", edge.last_verified_at);
    writer.member("origin", edge.origin);
    writer.member("relationship", edge.relationship);
    writer.member("signals_json", edge.signals_json);
    writer.member("source_node_id", edge.source_node_id);
    writer.member("target_node_id", edge.target_node_id);
    writer.end_object();
}

std::string context_edge_json(const db::queries::ContextEdge& edge) {
    util::json::Writer writer;
    serialize_context_edge(writer, edge);
    return writer.take();
}

// An empty list skips the loop and still gives a valid array, [].
std::string context_edges_json(const std::vector<db::queries::ContextEdge>& edges) {
    util::json::Writer writer;
    writer.begin_array();
    for (const auto& edge : edges) serialize_context_edge(writer, edge);
    writer.end_array();
    return writer.take();
}

}  // namespace kestrune::api::records

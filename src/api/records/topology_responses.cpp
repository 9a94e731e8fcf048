/*
 * Wraps records that are already JSON text in the objects the topology routes answer with. Each
 * writer function here emits exactly one complete value, which is what lets it be called directly
 * after a key, as the listing does with its graph.
 */
#include "api/records/topology_responses.hpp"

namespace kestrune::api::records {

namespace {

// Follows the map's ascending key order: counts b=2 and a=5 come out as {"a":5,"b":2}, and an
// empty map as {}.
util::json::Writer& write_counts(util::json::Writer& writer, const std::map<std::string, std::uint64_t>& counts) {
    writer.begin_object();
    for (const auto& [name, count] : counts) writer.member(name, count);
    return writer.end_object();
}

}  // namespace

void write_json(util::json::Writer& writer, const TopologyGraph& graph) {
    writer.begin_object();
    write_list(writer.key("nodes"), graph.nodes);
    write_list(writer.key("edges"), graph.edges);
    writer.end_object();
}

void write_json(util::json::Writer& writer, const TopologyListing& listing) {
    writer.begin_object();
    // The key and its value are two separate writes; nothing may be written between them.
    write_json(writer.key("data"), listing.data);
    write_optional(writer.key("last_run"), listing.last_run).end_object();
}

void write_json(util::json::Writer& writer, const TopNodeByDegree& node) {
    writer.begin_object()
        .member("id", node.id)
        .member("kind", node.kind)
        .member("name", node.name)
        .member("degree", node.degree)
        .end_object();
}

void write_json(util::json::Writer& writer, const TopologySummary& summary) {
    writer.begin_object().member("project_id", summary.project_id);
    write_counts(writer.key("counts_by_kind"), summary.counts_by_kind);
    write_counts(writer.key("counts_by_extractor"), summary.counts_by_extractor);
    write_list(writer.key("top_nodes_by_degree"), summary.top_nodes_by_degree);
    write_optional(writer.key("last_run"), summary.last_run).end_object();
}

}  // namespace kestrune::api::records

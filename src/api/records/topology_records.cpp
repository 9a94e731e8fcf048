/*
 * Turns stored topology nodes, edges and runs into JSON. Each serialize function writes one
 * complete object to a writer the caller owns; the embed functions run the same serializers on a
 * private writer and hand back the text, so a record looks the same either way. A member added to
 * a serializer therefore shows up in both forms.
 */
#include "api/records/topology_records.hpp"

#include "util/json/writer.hpp"

namespace kestrune::api::records {

namespace {

using db::queries::TopologyEdge;
using db::queries::TopologyNode;
using db::queries::TopologyRun;

// About the size of one node or edge with short names; saves the writer's first regrowths.
constexpr std::size_t kRecordBytes = 320;

// The writer lives for one record only, so `serialize` must leave a finished object behind:
// whatever it has written is taken as the whole text as soon as it returns.
template <typename Record, typename Serialize>
EmbeddedJson embed(const Record& record, Serialize serialize) {
    util::json::Writer writer;
    // Only a starting size: a longer record still fits, the buffer just grows.
    writer.reserve(kRecordBytes);
    serialize(writer, record);
    return EmbeddedJson{writer.take()};
}

// Gives one text per record in the order of the input, so the caller's ordering survives into the
// answer; an empty input gives an empty vector.
template <typename Record, typename Serialize>
std::vector<EmbeddedJson> embed_all(const std::vector<Record>& records, Serialize serialize) {
    std::vector<EmbeddedJson> out;
    out.reserve(records.size());
    for (const Record& record : records) out.push_back(embed(record, serialize));
    return out;
}

}  // namespace

void serialize_topology_node(util::json::Writer& writer, const TopologyNode& node) {
    writer.begin_object()
        .member("id", node.id)
        .member("project_id", node.project_id)
        .member("kind", node.kind)
        .member("name", node.name);
    writer.member("qualifier", node.qualifier);
    writer.member("source_file", node.source_file);
    writer.member("source_line", node.source_line);
    // Written like any other text, so the stored JSON gets escaped: a stored {"a":1} leaves as the
    // string "{\"a\":1}".
    writer.member("attrs_json", node.attrs_json)
        .member("created_at", node.created_at)
        .member("updated_at", node.updated_at)
        .end_object();
}

void serialize_topology_edge(util::json::Writer& writer, const TopologyEdge& edge) {
    writer.begin_object()
        .member("id", edge.id)
        .member("project_id", edge.project_id)
        .member("source_id", edge.source_id)
        .member("target_id", edge.target_id)
        .member("relation", edge.relation)
        .member("extractor", edge.extractor);
    writer.member("source_file", edge.source_file);
    writer.member("source_line", edge.source_line);
    writer.member("attrs_json", edge.attrs_json).member("created_at", edge.created_at).end_object();
}

void serialize_topology_run(util::json::Writer& writer, const TopologyRun& run) {
    writer.begin_object()
        .member("id", run.id)
        .member("project_id", run.project_id)
        .member("started_at", run.started_at);
    writer.member("finished_at", run.finished_at);
    writer.member("trigger", run.trigger)
        .member("files_processed", run.files_processed)
        .member("nodes_upserted", run.nodes_upserted)
        .member("edges_upserted", run.edges_upserted)
        .member("nodes_deleted", run.nodes_deleted)
        .member("edges_deleted", run.edges_deleted)
        .member("errors_json", run.errors_json)
        .end_object();
}

EmbeddedJson embed_topology_run(const TopologyRun& run) { return embed(run, serialize_topology_run); }

std::vector<EmbeddedJson> embed_topology_nodes(const std::vector<TopologyNode>& nodes) {
    return embed_all(nodes, serialize_topology_node);
}
std::vector<EmbeddedJson> embed_topology_edges(const std::vector<TopologyEdge>& edges) {
    return embed_all(edges, serialize_topology_edge);
}

}  // namespace kestrune::api::records

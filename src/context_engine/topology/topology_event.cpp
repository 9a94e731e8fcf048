/*
 * Turns one topology event into JSON text in a single chained pass over the shared writer.
 */
#include "context_engine/topology/topology_event.hpp"

#include "util/json/writer.hpp"

namespace kestrune::context_engine::topology {

std::string serialize_topology_event(const TopologyEvent& event) {
    util::json::Writer writer;
    // The order of these calls is the order of the members in the text, so moving one changes the
    // output.
    writer.begin_object()
        .member("project_id", event.project_id)
        .member("run_id", event.run_id)
        .member("nodes_upserted", event.nodes_upserted)
        .member("edges_upserted", event.edges_upserted)
        .member("nodes_deleted", event.nodes_deleted)
        .member("edges_deleted", event.edges_deleted)
        .end_object();
    return writer.take();
}

}  // namespace kestrune::context_engine::topology

#include "context_engine/topology/topology_reads.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "db/lock_guard.hpp"
#include "services/changes/change_channels.hpp"

namespace kestrune::context_engine::topology {

namespace q = db::queries;

Result<TopologyGraphRead> read_topology_graph(const std::shared_ptr<db::DbMutex>& db, const char* label, const std::string& project_id) {
    auto guard = db::lock_db(db, label);
    if (!guard) return fail(std::move(guard.error()));
    TopologyGraphRead graph;
    auto nodes = q::list_project_topology_nodes(**guard, project_id);
    if (!nodes) return fail(std::move(nodes.error()));
    auto edges = q::list_project_topology_edges(**guard, project_id);
    if (!edges) return fail(std::move(edges.error()));
    auto last_run = q::latest_topology_run(**guard, project_id);
    if (!last_run) return fail(std::move(last_run.error()));
    graph.nodes = std::move(*nodes);
    graph.edges = std::move(*edges);
    graph.last_run = std::move(*last_run);
    return graph;
}

Result<TopologyNodeRead> read_topology_node(const std::shared_ptr<db::DbMutex>& db, const char* label, const std::string& project_id,
                                            const std::string& node_id, bool with_neighbors) {
    auto guard = db::lock_db(db, label);
    if (!guard) return fail(std::move(guard.error()));
    auto node = q::find_topology_node(**guard, project_id, node_id);
    if (!node) return fail(std::move(node.error()));
    if (!*node) return fail(AppError::not_found("topology node: " + node_id));
    auto edges = q::list_topology_node_edges(**guard, project_id, node_id);
    if (!edges) return fail(std::move(edges.error()));

    TopologyNodeRead read{std::move(**node), {}, {}, std::nullopt};
    // A self-loop belongs to both lists.
    for (const auto& edge : *edges) {
        if (edge.target_id == node_id) read.inbound.push_back(edge);
    }
    std::erase_if(*edges, [&](const q::TopologyEdge& edge) { return edge.source_id != node_id; });
    read.outbound = std::move(*edges);
    if (with_neighbors) {
        auto neighbors = q::list_topology_neighbors(**guard, project_id, node_id);
        if (!neighbors) return fail(std::move(neighbors.error()));
        read.neighbors = std::move(*neighbors);
    }
    return read;
}

TopologySummaryRead summarize_topology(std::string project_id, TopologyGraphRead graph) {
    TopologySummaryRead summary;
    summary.project_id = std::move(project_id);
    std::unordered_map<std::string, std::uint64_t> degrees;
    for (const auto& node : graph.nodes) ++summary.counts_by_kind[node.kind];
    for (const auto& edge : graph.edges) {
        ++summary.counts_by_extractor[edge.extractor];
        ++degrees[edge.source_id];
        ++degrees[edge.target_id];
    }
    std::vector<NodeDegree> candidates;
    candidates.reserve(graph.nodes.size());
    for (auto& node : graph.nodes) {
        const auto found = degrees.find(node.id);
        const std::uint64_t degree = found == degrees.end() ? 0 : found->second;
        candidates.push_back({std::move(node.id), std::move(node.kind), std::move(node.name), degree});
    }
    // Stable: equal degrees keep the nodes' kind-then-name order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const NodeDegree& a, const NodeDegree& b) { return a.degree > b.degree; });
    if (candidates.size() > kTopNodesByDegree) candidates.resize(kTopNodesByDegree);
    summary.top_nodes_by_degree = std::move(candidates);
    summary.last_run = std::move(graph.last_run);
    return summary;
}

Result<TopologySummaryRead> read_topology_summary(const std::shared_ptr<db::DbMutex>& db, const char* label, const std::string& project_id) {
    auto graph = read_topology_graph(db, label, project_id);
    if (!graph) return fail(std::move(graph.error()));
    return summarize_topology(project_id, std::move(*graph));
}

Result<std::vector<q::TopologyRun>> read_recent_topology_runs(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                                              const std::string& project_id) {
    auto guard = db::lock_db(db, label);
    if (!guard) return fail(std::move(guard.error()));
    return q::recent_topology_runs(**guard, project_id, kRecentRunsLimit);
}

Result<void> request_topology_rebuild(services::changes::ChangeChannels& channels, const std::string& project_id) {
    const auto sent = channels.offer_topology({project_id, {}, services::changes::TopologyTrigger::Manual});
    if (sent == core::TrySend::Sent) return {};
    if (sent == core::TrySend::Full) return fail(AppError::unavailable("derive queue full: no available capacity"));
    // Closed, or no sink was ever attached: nobody will take the request.
    return fail(AppError::unavailable("derive queue full: channel closed"));
}

}  // namespace kestrune::context_engine::topology

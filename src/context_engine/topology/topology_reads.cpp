/*
 * Serves the reads of the stored topology and passes rebuild requests on. Whole-graph reads first
 * try a stream, which learns the database's file name under the main lock, lets the lock go and
 * reads through a connection of its own; without a file, the same rows are listed under the main
 * lock. Single-node and recent-run reads hold that lock throughout. The first step that fails ends
 * the call, and its error is handed to the caller.
 */
#include "context_engine/topology/topology_reads.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/open.hpp"
#include "db/queries/projects.hpp"
#include "services/changes/change_channels.hpp"

namespace kestrune::context_engine::topology {

namespace q = db::queries;

// Expects a reader on which `open` has already begun the transaction and read the newest run; the
// row reads rely on that transaction.
TopologyGraphStream::TopologyGraphStream(std::unique_ptr<db::Connection> reader, std::string project_id,
                                         std::optional<q::TopologyRun> last_run)
    : reader_(std::move(reader)), project_id_(std::move(project_id)), last_run_(std::move(last_run)) {}
// Defaulted here rather than in the header, which only forward-declares db::Connection: destroying
// the unique_ptr needs the complete type.
TopologyGraphStream::TopologyGraphStream(TopologyGraphStream&&) noexcept = default;
TopologyGraphStream::~TopologyGraphStream() = default;

Result<std::optional<TopologyGraphStream>> TopologyGraphStream::open(const std::shared_ptr<db::DbMutex>& db,
                                                                     const char* label, std::string project_id) {
    std::string file;
    {
        // The guard lives only in this block, so the main lock is free again before the second
        // connection is opened and queried.
        auto guard = db::lock_db(db, label);
        if (!guard) return fail(std::move(guard.error()));
        file = (*guard)->main_file_name();
    }
    // An empty success, not a failure: callers check the result for an error first and then the
    // optional for a stream.
    if (file.empty()) return std::optional<TopologyGraphStream>{};
    auto reader = db::open_snapshot_reader(file);
    if (!reader) return fail(std::move(reader.error()));
    // The read transaction keeps every later read of the stream on the snapshot its first read took.
    if (auto begun = reader->execute_batch("BEGIN DEFERRED"); !begun) return fail(std::move(begun.error()));
    // A deferred BEGIN takes no snapshot by itself; the first read does. Reading the run here
    // fixes the state before any row is visited, so a pass committed later shows neither in the
    // run nor in the rows.
    auto last_run = q::latest_topology_run(*reader, project_id);
    if (!last_run) return fail(std::move(last_run.error()));
    return std::optional<TopologyGraphStream>(TopologyGraphStream(
        std::make_unique<db::Connection>(std::move(*reader)), std::move(project_id), std::move(*last_run)));
}

// Nodes and edges may be read in either order, as both use the same transaction. Neither may be
// called on a moved-from stream, whose `reader_` is null.
Result<void> TopologyGraphStream::nodes(const std::function<bool(const q::TopologyNode&)>& visit) {
    return q::visit_project_topology_nodes(*reader_, project_id_, visit);
}

Result<void> TopologyGraphStream::edges(const std::function<bool(const q::TopologyEdge&)>& visit) {
    return q::visit_project_topology_edges(*reader_, project_id_, visit);
}

Result<TopologyGraphRead> read_topology_graph(const std::shared_ptr<db::DbMutex>& db, const char* label, const std::string& project_id) {
    auto stream = TopologyGraphStream::open(db, label, project_id);
    if (!stream) return fail(std::move(stream.error()));
    if (*stream) {
        TopologyGraphRead graph;
        graph.last_run = (*stream)->last_run();
        // The visitor returns true for each row so that the listing runs to its end; rows arrive
        // as const references and are copied into the result.
        auto nodes = (*stream)->nodes([&](const q::TopologyNode& node) {
            graph.nodes.push_back(node);
            return true;
        });
        if (!nodes) return fail(std::move(nodes.error()));
        auto edges = (*stream)->edges([&](const q::TopologyEdge& edge) {
            graph.edges.push_back(edge);
            return true;
        });
        if (!edges) return fail(std::move(edges.error()));
        return graph;
    }
    // One guard covers all three queries, so no other holder of the lock can change the graph
    // between them and the nodes, edges and run belong together.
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
    // Held until the function returns, so the node, its edges and its neighbours describe one
    // state.
    auto guard = db::lock_db(db, label);
    if (!guard) return fail(std::move(guard.error()));
    auto node = q::find_topology_node(**guard, project_id, node_id);
    if (!node) return fail(std::move(node.error()));
    // The outer result carries a failed query, the inner optional a missing row; only the latter
    // becomes NotFound.
    if (!*node) return fail(AppError::not_found("topology node: " + node_id));
    auto edges = q::list_topology_node_edges(**guard, project_id, node_id);
    if (!edges) return fail(std::move(edges.error()));

    // The node is moved out here, so the code below compares against `node_id` and no longer
    // touches `node`.
    TopologyNodeRead read{std::move(**node), {}, {}, std::nullopt};
    // A self-loop belongs to both lists.
    for (const auto& edge : *edges) {
        // Inbound edges are copied before the erase below removes those that do not leave the
        // node. For node A with edges B->A, A->C and A->A, inbound gets B->A and A->A, and
        // outbound keeps A->C and A->A.
        if (edge.target_id == node_id) read.inbound.push_back(edge);
    }
    std::erase_if(*edges, [&](const q::TopologyEdge& edge) { return edge.source_id != node_id; });
    read.outbound = std::move(*edges);
    // When not asked for, `neighbors` stays nullopt, which differs from the empty list of a node
    // that has none.
    if (with_neighbors) {
        auto neighbors = q::list_topology_neighbors(**guard, project_id, node_id);
        if (!neighbors) return fail(std::move(neighbors.error()));
        read.neighbors = std::move(*neighbors);
    }
    return read;
}

namespace {

// The summary's counting and ranking, fed the graph's rows in the listing's order.
class SummaryCount {
public:
    // Degrees are filled in by `finish`, so nodes and edges may be added in any order relative to
    // each other. The order among the nodes matters, as it settles ties.
    void add(const q::TopologyNode& node) {
        ++counts_by_kind_[node.kind];
        candidates_.push_back({node.id, node.kind, node.name, 0});
    }
    void add(const q::TopologyEdge& edge) {
        ++counts_by_extractor_[edge.extractor];
        // An end is counted even if no node with that id was added; such a degree is then never
        // looked up.
        ++degrees_[edge.source_id];
        ++degrees_[edge.target_id];
    }

    // Call once, after the last row: it moves the maps and the candidates out of the object.
    TopologySummaryRead finish(std::string project_id, std::optional<q::TopologyRun> last_run) {
        for (NodeDegree& candidate : candidates_) {
            // A node without edges has no entry and gets degree 0; `find` avoids inserting one for
            // it.
            const auto found = degrees_.find(candidate.id);
            candidate.degree = found == degrees_.end() ? 0 : found->second;
        }
        // Stable: equal degrees keep the nodes' kind-then-name order.
        std::stable_sort(candidates_.begin(), candidates_.end(),
                         [](const NodeDegree& a, const NodeDegree& b) { return a.degree > b.degree; });
        // Cut only after sorting, since any candidate may rank among the first. Twelve nodes
        // become ten; four stay four, where an unconditional resize would pad the list with blank
        // entries.
        if (candidates_.size() > kTopNodesByDegree) candidates_.resize(kTopNodesByDegree);
        return TopologySummaryRead{std::move(project_id), std::move(counts_by_kind_), std::move(counts_by_extractor_),
                                   std::move(candidates_), std::move(last_run)};
    }

private:
    std::map<std::string, std::uint64_t> counts_by_kind_;
    std::map<std::string, std::uint64_t> counts_by_extractor_;
    std::unordered_map<std::string, std::uint64_t> degrees_;
    std::vector<NodeDegree> candidates_;
};

}  // namespace

Result<TopologySummaryRead> read_topology_summary(const std::shared_ptr<db::DbMutex>& db, const char* label, const std::string& project_id) {
    auto stream = TopologyGraphStream::open(db, label, project_id);
    if (!stream) return fail(std::move(stream.error()));
    SummaryCount count;
    // This route holds the whole graph in memory before counting it. Nodes are added in the
    // listing's order here too, so ties rank as they do on the streamed route.
    if (!*stream) {
        auto graph = read_topology_graph(db, label, project_id);
        if (!graph) return fail(std::move(graph.error()));
        for (const auto& node : graph->nodes) count.add(node);
        for (const auto& edge : graph->edges) count.add(edge);
        return count.finish(project_id, std::move(graph->last_run));
    }
    auto nodes = (*stream)->nodes([&](const q::TopologyNode& node) {
        count.add(node);
        return true;
    });
    if (!nodes) return fail(std::move(nodes.error()));
    auto edges = (*stream)->edges([&](const q::TopologyEdge& edge) {
        count.add(edge);
        return true;
    });
    if (!edges) return fail(std::move(edges.error()));
    // The run comes from the snapshot whose rows were just counted, so it matches the counts.
    return count.finish(project_id, (*stream)->last_run());
}

Result<std::vector<q::TopologyRun>> read_recent_topology_runs(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                                              const std::string& project_id) {
    auto guard = db::lock_db(db, label);
    if (!guard) return fail(std::move(guard.error()));
    // The return value is built before the guard is destroyed, so the query still runs under the
    // lock.
    return q::recent_topology_runs(**guard, project_id, kRecentRunsLimit);
}

Result<void> request_topology_rebuild(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                      services::changes::ChangeChannels& channels, const std::string& project_id) {
    {
        // The lock covers only the existence check and is released before the offer, so the
        // channel is never used while this call holds the database.
        auto guard = db::lock_db(db, label);
        if (!guard) return fail(std::move(guard.error()));
        if (auto known = q::require_project(**guard, project_id); !known) return fail(std::move(known.error()));
    }
    const auto sent = channels.offer_topology({project_id, {}, services::changes::TopologyTrigger::Manual});
    // Success means that the request was handed over, not that a pass has run.
    if (sent == core::TrySend::Sent) return {};
    // Both refusals are Unavailable; only their text tells a full queue from a closed one.
    if (sent == core::TrySend::Full) return fail(AppError::unavailable("derive queue full: no available capacity"));
    // Closed, or no sink was ever attached: nobody will take the request.
    return fail(AppError::unavailable("derive queue full: channel closed"));
}

}  // namespace kestrune::context_engine::topology

// What the topology routes read and ask of the stored topology: the whole graph with its latest
// run, one node with the edges that touch it (and its neighbours), the summary, the recent runs,
// and a rebuild request for the sink (the one that checks its project exists).
//
// Each read takes the main database lock under the caller's label for its reads only (a poisoned
// lock is AppError Other "poisoned lock: another task failed inside") and never writes. No read
// checks that the project exists: an id without rows finds nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/topology.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}
namespace kestrune::services::changes {
class ChangeChannels;
}

namespace kestrune::context_engine::topology {

inline constexpr std::uint32_t kRecentRunsLimit = 50;
inline constexpr std::size_t kTopNodesByDegree = 10;

struct TopologyGraphRead {
    std::vector<db::queries::TopologyNode> nodes;  // by kind, then name
    std::vector<db::queries::TopologyEdge> edges;  // by created_at
    std::optional<db::queries::TopologyRun> last_run;
};

struct TopologyNodeRead {
    db::queries::TopologyNode node;
    std::vector<db::queries::TopologyEdge> inbound;   // edges whose target is the node
    std::vector<db::queries::TopologyEdge> outbound;  // edges whose source is the node
    // Read only when asked for: the nodes at the other end of its edges, by kind, then name.
    std::optional<std::vector<db::queries::TopologyNode>> neighbors;
};

struct NodeDegree {
    std::string id;
    std::string kind;
    std::string name;
    std::uint64_t degree = 0;  // edge ends at the node; a self-loop counts twice
};

struct TopologySummaryRead {
    std::string project_id;
    std::map<std::string, std::uint64_t> counts_by_kind;
    std::map<std::string, std::uint64_t> counts_by_extractor;
    std::vector<NodeDegree> top_nodes_by_degree;  // at most 10, highest first, ties in kind-then-name order
    std::optional<db::queries::TopologyRun> last_run;
};

// The graph is read from one snapshot of the main database when it has a file, the lock held only
// to learn it; an in-memory database is read under the lock.
Result<TopologyGraphRead> read_topology_graph(const std::shared_ptr<db::DbMutex>& db, const char* label, const std::string& project_id);

// The project's graph read from one snapshot of the main database without the main lock (which is
// held under `label` only to learn the database's file), row by row, so that neither the lock nor
// memory grows with the graph. The newest run is read when the stream opens, which is where the
// snapshot starts. One thread at a time.
class TopologyGraphStream {
public:
    // None when the database has no file to open a reader on (an in-memory database).
    static Result<std::optional<TopologyGraphStream>> open(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                                           std::string project_id);
    TopologyGraphStream(TopologyGraphStream&&) noexcept;
    ~TopologyGraphStream();

    const std::optional<db::queries::TopologyRun>& last_run() const { return last_run_; }
    // By kind, then name; `visit` returning false ends the read.
    Result<void> nodes(const std::function<bool(const db::queries::TopologyNode&)>& visit);
    // By created_at.
    Result<void> edges(const std::function<bool(const db::queries::TopologyEdge&)>& visit);

private:
    TopologyGraphStream(std::unique_ptr<db::Connection> reader, std::string project_id,
                        std::optional<db::queries::TopologyRun> last_run);
    std::unique_ptr<db::Connection> reader_;
    std::string project_id_;
    std::optional<db::queries::TopologyRun> last_run_;
};

// AppError NotFound "topology node: {node_id}" when the project has no node with that id (also
// when the id is another project's node).
Result<TopologyNodeRead> read_topology_node(const std::shared_ptr<db::DbMutex>& db, const char* label, const std::string& project_id,
                                            const std::string& node_id, bool with_neighbors);

// Counted row by row from a snapshot when the database has a file: memory grows with the nodes
// (the ranking needs each one's degree), never with the edges.
Result<TopologySummaryRead> read_topology_summary(const std::shared_ptr<db::DbMutex>& db, const char* label, const std::string& project_id);

// The project's 50 newest runs, newest first.
Result<std::vector<db::queries::TopologyRun>> read_recent_topology_runs(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                                                        const std::string& project_id);

// Offers a manual pass of the project to the sink without waiting; AppError NotFound "project not
// found: <id>" for an unknown project (nothing offered), Unavailable "derive queue full: no
// available capacity" when the queue is full, "derive queue full: channel closed" when no sink
// takes requests.
Result<void> request_topology_rebuild(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                      services::changes::ChangeChannels& channels, const std::string& project_id);

}  // namespace kestrune::context_engine::topology

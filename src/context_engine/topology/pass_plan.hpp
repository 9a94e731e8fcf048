// What one topology pass must write to make the stored topology agree with it, worked out in
// memory against the stored graph before anything is written: the nodes and edges to insert, the
// payloads to update, the stale edges and the nodes no edge touches any more to remove, and the
// pass's counts. A node no remaining edge would touch is never inserted, so a pass that reproduces
// the stored topology plans no write at all.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "context_engine/topology/extraction.hpp"
#include "context_engine/topology/walk.hpp"
#include "db/queries/topology.hpp"

namespace kestrune::db::queries {
struct StoredEdgeView;
}

namespace kestrune::context_engine::topology {

// Texts kept once for a pass: a project's many edges share few distinct names, files and
// attributes.
class TextPool {
public:
    std::string_view keep(std::string_view text);

private:
    std::deque<std::string> kept_;
    std::unordered_set<std::string_view> index_;
};

// A stored edge, its ends as positions in `StoredTopology::nodes`.
struct StoredEdge {
    std::string id;
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    std::string_view relation;
    std::string_view extractor;
    std::optional<std::string_view> source_file;
    std::optional<std::int64_t> source_line;
    std::string_view attrs_json;
};

// The project's visible topology as a pass compares against it.
class StoredTopology {
public:
    explicit StoredTopology(std::vector<db::queries::TopologyNode> nodes);
    // Keeps the edge; an edge whose end is not among the nodes is left out (no such row survives
    // the foreign keys).
    void add_edge(const db::queries::StoredEdgeView& edge);

    const std::vector<db::queries::TopologyNode>& nodes() const { return nodes_; }
    const std::vector<StoredEdge>& edges() const { return edges_; }

private:
    std::vector<db::queries::TopologyNode> nodes_;
    std::unordered_map<std::string_view, std::uint32_t> node_at_;
    std::vector<StoredEdge> edges_;
    TextPool pool_;
};

// The pass's counts, as its run records them.
struct PassCounts {
    std::int64_t nodes_upserted = 0;  // node rows the pass inserts or rewrites
    std::int64_t edges_upserted = 0;  // edge rows the pass inserts or rewrites
    std::int64_t nodes_deleted = 0;   // stored nodes removed, and drafted ones no edge touches
    std::int64_t edges_deleted = 0;
    std::int64_t nodes_changed = 0;
    std::int64_t edges_changed = 0;
};

// Node slots: the stored nodes first, in `StoredTopology::nodes` order, then the drafted keys that
// are not stored. A new slot's id exists only once its insert has run.
struct PlannedNodeInsert {
    std::size_t slot;
    const NodeDraft* draft;
};

struct PlannedEdgeInsert {
    std::size_t source_slot;
    std::size_t target_slot;
    std::string_view extractor;
    const EdgeDraft* draft;
};

template <typename Draft>
struct PlannedUpdate {
    std::string_view id;
    const Draft* draft;
};

// Views into the walk output and the stored topology it was planned from: both must outlive it.
struct PassPlan {
    std::size_t slots = 0;
    std::vector<PlannedNodeInsert> node_inserts;
    std::vector<PlannedEdgeInsert> edge_inserts;
    std::vector<PlannedUpdate<NodeDraft>> node_updates;
    std::vector<PlannedUpdate<EdgeDraft>> edge_updates;
    std::vector<std::string_view> gone_edges;
    std::vector<std::string_view> gone_nodes;
    PassCounts counts;

    bool writes_nothing() const {
        return node_inserts.empty() && edge_inserts.empty() && node_updates.empty() && edge_updates.empty() &&
               gone_edges.empty() && gone_nodes.empty();
    }
};

PassPlan plan_pass(const ExtractorRegistry& registry, const WalkOutput& walk, const StoredTopology& stored);

}  // namespace kestrune::context_engine::topology

// The agents' reads of a project's context nodes: one node in a size-bounded form (whole, one
// page, an outline of its sections, or chosen sections), a page of the active nodes, and one
// node's neighbourhood (its context edges and the code its file mappings govern).
//
// Only active nodes of the given project are visible: a node of another project reads exactly
// like a missing one, and the neighbourhood lists only edges whose other end is an active node of
// the same project. Each read holds the main database lock for all of its work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/context_edges.hpp"
#include "db/queries/context_nodes.hpp"
#include "services/context/mapped_topology.hpp"
#include "services/context/node_outline.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::context {

// Content up to this many UTF-8 bytes is answered whole.
inline constexpr std::size_t kWholeNodeMaxBytes = 8192;
// Cap of each list of a node's governed code.
inline constexpr std::size_t kGovernsCap = 25;

struct NodeViewRequest {
    std::optional<std::string> sections;  // comma-separated section ids
    bool full = false;
    std::optional<std::uint64_t> chunk;
};

// `node.content` holds the text chosen for the answer; the optional members say which mode.
struct ContextNodeView {
    db::queries::ContextNode node;
    bool truncated = false;
    std::optional<std::vector<OutlineEntry>> outline;
    std::optional<std::vector<std::string>> sections_returned;
    std::optional<std::uint64_t> chunk;
    std::optional<std::size_t> chunk_count;
};

struct ActiveNodePage {
    std::vector<db::queries::ContextNode> data;  // newest first
    std::optional<std::string> next_cursor;
    bool has_more = false;
};

struct NodeNeighbors {
    std::string node_id;
    db::queries::ActiveNodeEdges edges;
    MappedTopologyNodes governs;
};

// Decides the form of one node's answer. Invalid for `sections` with `full`, a page past the
// last one, or an unknown section id.
Result<ContextNodeView> build_node_view(db::queries::ContextNode node, const NodeViewRequest& request);

// NotFound "context node <id> not found" unless the node is active and of the project.
Result<ContextNodeView> read_node_view(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                       const std::string& project_id, const std::string& id,
                                       const NodeViewRequest& request);

Result<ActiveNodePage> read_active_node_page(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                             const std::string& project_id, std::uint32_t page_size,
                                             const std::optional<std::string>& after);

Result<NodeNeighbors> read_node_neighbors(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                          const std::string& project_id, const std::string& id);

}  // namespace kestrune::services::context

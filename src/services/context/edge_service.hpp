// Context edges as the page manages them: the edges of one node, and manual edges drawn and
// deleted through the local-write road (role check on a shared project, operation log, version
// history), so that members of a shared project receive them. Edges announce nothing to the
// page's `entities-changed`.
//
// Create checks, before any lock and in this order: the relationship (Invalid), then a self-edge
// (Invalid "self-edge rejected: source and target are the same node (<id>)", whether or not the
// node exists). Under the lock: both ends must exist (NotFound "context_node not found: <id>"),
// and the target must not be a node of another project (Invalid "invalid target_node_id: node
// belongs to another project": its operation would reach members who lack that node and fail
// their apply). An existing source, target and relationship is Conflict, nothing written. The
// operation is recorded under the source node's project.
//
// Each operation holds the main database lock under `holder` (static text, the operation's name)
// from its first read to the read-back; the road takes the version-history lock inside it. Safe
// to call from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/context_edges.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::context {

using db::queries::ContextEdge;

struct NewManualEdge {
    std::string source_node_id;
    std::string target_node_id;
    std::string relationship;
};

class ContextEdgeService {
public:
    // `db` may be null (every operation then fails Unavailable).
    ContextEdgeService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road);

    // Manual and automatic edges with the node at either end, oldest first; the node is not looked
    // up, so an unknown id gives an empty list.
    Result<std::vector<ContextEdge>> list_for_node(const char* holder, const std::string& node_id) const;

    // The edge as stored: origin "manual", no confidence, never verified, signals "{}". Either end
    // missing is NotFound "context_node not found: <id>"; the same edge again is Conflict.
    Result<ContextEdge> create(const char* holder, const NewManualEdge& edge, sync::WriteActor actor) const;

    // Any edge, automatic ones included. NotFound "context_edge not found: <id>".
    Result<void> remove(const char* holder, const std::string& id, sync::WriteActor actor) const;

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
};

}  // namespace kestrune::services::context

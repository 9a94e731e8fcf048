// The context_edge table: the `ContextEdge` record, the relationship check, the reads of the
// routes, agents and the deriver, and the deriver's two plain writes (insert and refresh of an
// automatic edge).
//
// Manual edges are created and deleted through the local-write road (services/context), never
// here. An edge has no project of its own: it belongs to the project of its source node.
// Functions over the caller's connection; the caller holds the database lock (or runs inside its
// own transaction). Errors: Invalid for a relationship outside the four words, NotFound
// "context_edge not found: <id>", Internal for the deriver's own refusals (self-edge, confidence
// out of range, no auto edge to refresh), Database for every database failure (a duplicate
// source, target and relationship, or a node id that names no node, among them).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// Nine fields in column (and JSON) order.
struct ContextEdge {
    std::string id;
    std::string source_node_id;
    std::string target_node_id;
    std::string relationship;  // "depends_on", "conflicts_with", "supersedes" or "related_to"
    std::string origin;        // "manual", "auto" or "quorbcoder"
    std::optional<double> confidence;             // in [0, 1]; none for a manual edge
    std::optional<std::string> last_verified_at;  // when the deriver last inserted or refreshed it
    std::string signals_json;                     // a JSON object as stored text, "{}" when none
    std::string created_at;
    bool operator==(const ContextEdge&) const = default;
};

// Exactly one of the four words (case-sensitive, untrimmed), else Invalid "invalid relationship
// '<text>': must be depends_on, conflicts_with, supersedes, or related_to".
Result<void> validate_edge_relationship(std::string_view relationship);

// Invalid "self-edge rejected: source and target are the same node (<source>)" when the two ids
// are the same bytes.
Result<void> refuse_self_edge(const std::string& source_node_id, const std::string& target_node_id);

// ---- reads ----

Result<ContextEdge> load_context_edge(Connection& connection, const std::string& id);
// None when no edge has this source, target and relationship.
Result<std::optional<ContextEdge>> find_context_edge(Connection& connection, const std::string& source_node_id,
                                                     const std::string& target_node_id,
                                                     const std::string& relationship);
// Every edge with the node at either end, whatever the other end's state, oldest first. A node
// id that names no node gives an empty list.
Result<std::vector<ContextEdge>> list_node_context_edges(Connection& connection, const std::string& node_id);
// The auto edges whose source node is of the project, in no guaranteed order.
Result<std::vector<ContextEdge>> list_project_auto_edges(Connection& connection, const std::string& project_id);

// The node's edges whose other end is an active node of the project, each list oldest first:
// `inbound` point at the node, `outbound` leave it.
struct ActiveNodeEdges {
    std::vector<ContextEdge> inbound;
    std::vector<ContextEdge> outbound;
};
Result<ActiveNodeEdges> list_active_edges_of_node(Connection& connection, const std::string& project_id,
                                                  const std::string& node_id);

// ---- the deriver's writes ----

// Checks, before any database work and in this order: the relationship, the self-edge, the
// confidence (Internal "confidence must be in [0.0, 1.0], got <plain decimal>", NaN refused).
// Then inserts with origin "auto" and `last_verified_at` now, and returns the row as stored.
Result<ContextEdge> insert_auto_edge(Connection& connection, const std::string& source_node_id,
                                     const std::string& target_node_id, const std::string& relationship,
                                     double confidence, const std::string& signals_json);

// Rewrites the confidence and signals of an auto edge and stamps `last_verified_at` with now.
// Internal "no auto edge found with id <id>" when no auto edge has the id (a manual edge
// included); nothing is written then, nor for a confidence out of range.
Result<void> update_auto_edge_scores(Connection& connection, const std::string& id, double confidence,
                                     const std::string& signals_json);

// Sets `last_verified_at` to NULL; an id that names no edge changes nothing and is no error.
Result<void> clear_edge_last_verified(Connection& connection, const std::string& id);

}  // namespace kestrune::db::queries

// The edge_change_event table: proposals to add or remove a context edge, made by the edge
// deriver and reviewed once by the developer.
//
// A row is inserted pending; a review moves it once to accepted or rejected and stamps
// `reviewed_at`; nothing here changes a reviewed row again. The review's own WHERE clause keeps
// that true when two reviews race: only the first changes the row.
// Functions over the caller's connection; the caller holds the database lock (or runs inside its
// own transaction). Errors: NotFound "edge_change_event not found: <id>" and "edge_change_event
// not found or already reviewed: <id>", Database for every database failure (an unknown project
// or node id among them).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// Fourteen fields in column (and JSON) order.
struct EdgeChangeEvent {
    std::string id;
    std::string project_id;
    std::string derive_run_id;
    std::string source_node_id;
    std::string target_node_id;
    std::string relationship;
    std::string action;  // "add" or "remove"
    std::optional<double> confidence;
    std::string signals_json;  // a JSON object as stored text, never parsed here
    std::optional<std::string> prior_edge_id;  // none once the edge it named is deleted
    std::string timestamp;
    std::string user_action;  // "pending", "accepted" or "rejected"
    std::optional<std::string> reviewed_at;
    std::optional<std::string> reviewer;
    bool operator==(const EdgeChangeEvent&) const = default;
};

enum class EdgeChangeAction { Add, Remove };
enum class EdgeChangeDecision { Accepted, Rejected };

struct NewEdgeChange {
    std::string project_id;
    std::string derive_run_id;
    std::string source_node_id;
    std::string target_node_id;
    std::string relationship;
    EdgeChangeAction action = EdgeChangeAction::Remove;
    std::optional<double> confidence;
    std::string signals_json = "{}";
    std::optional<std::string> prior_edge_id;
};

Result<EdgeChangeEvent> load_edge_change(Connection& connection, const std::string& id);

// The project's pending proposals, newest `timestamp` first (ties in no defined order).
Result<std::vector<EdgeChangeEvent>> list_pending_edge_changes(Connection& connection, const std::string& project_id);

// Returns the row as stored: pending, stamped by the database, never reviewed.
Result<EdgeChangeEvent> insert_edge_change(Connection& connection, const NewEdgeChange& change);

// Whether a pending removal names this edge (reviewed proposals and add proposals do not count).
Result<bool> has_pending_removal(Connection& connection, const std::string& prior_edge_id);

// Moves a pending proposal to the decision, stamping `reviewed_at` and the reviewer.
Result<void> review_edge_change(Connection& connection, const std::string& id, EdgeChangeDecision decision,
                                const std::optional<std::string>& reviewer);

}  // namespace kestrune::db::queries

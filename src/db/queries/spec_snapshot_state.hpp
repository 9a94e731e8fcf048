// The planning records of the whole main database as one spec snapshot holds them
// (`ProjectState`), and their capture.
//
// The capture reads every project in order of creation and, for each in turn, its phases in plan
// order with the tasks of each phase in board order, its decisions oldest first, its hooks, its
// context nodes, the context edges touching them (each edge once in the whole state) and its file
// mappings. Constant SQL with bound values only; the caller holds the main database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/decisions.hpp"
#include "db/queries/hooks.hpp"
#include "db/queries/phases.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct SnapshotProject {
    std::string id;
    std::string name;
    std::string description;
    std::string goal_statement;
    std::string tech_stack;   // stored JSON text
    std::string constraints;  // stored JSON text
    std::string non_goals;    // stored JSON text
    std::string agent_adapter_id;
    std::optional<std::string> active_task_id;
    bool report_hook_enabled = false;
    std::string created_at;
    std::string updated_at;
    std::string mcp_token;  // kept so a restore can re-create a deleted project with its own token
    std::optional<std::string> owner_id;
    bool operator==(const SnapshotProject&) const = default;
};

struct SnapshotTask {
    std::string id;
    std::string phase_id;
    std::string name;
    std::string status;
    std::string spec;
    std::string constraints;  // stored JSON text
    std::string acceptance_criteria;
    std::string context_dependencies;  // stored JSON text
    std::string created_at;
    std::string updated_at;
    std::int64_t task_order = 0;
    std::optional<std::string> assignee_user_id;
    bool operator==(const SnapshotTask&) const = default;
};

struct SnapshotContextNode {
    std::string id;
    std::string project_id;
    std::string name;
    std::string type;
    std::string scope_level;
    std::string scope_name;
    std::string content;
    bool active = true;
    std::optional<std::string> phase_id;
    std::optional<std::string> task_id;
    std::string created_at;
    std::string updated_at;
    bool operator==(const SnapshotContextNode&) const = default;
};

struct SnapshotContextEdge {
    std::string id;
    std::string source_node_id;
    std::string target_node_id;
    std::string relationship;
    std::string origin;
    std::optional<double> confidence;
    std::optional<std::string> last_verified_at;
    std::string signals_json;  // stored JSON text
    std::string created_at;
    bool operator==(const SnapshotContextEdge&) const = default;
};

struct SnapshotFileMapping {
    std::string id;
    std::string project_id;
    std::string glob_pattern;
    std::string context_node_id;
    std::string created_at;
    bool operator==(const SnapshotFileMapping&) const = default;
};

struct ProjectState {
    std::vector<SnapshotProject> projects;
    std::vector<Phase> phases;
    std::vector<SnapshotTask> tasks;
    std::vector<Decision> decisions;
    std::vector<Hook> hooks;
    std::vector<SnapshotContextNode> context_nodes;
    std::vector<SnapshotContextEdge> context_edges;
    std::vector<SnapshotFileMapping> file_mappings;
    bool operator==(const ProjectState&) const = default;
};

// The first failing read ends the capture with its error.
Result<ProjectState> capture_project_state(Connection& connection);

}  // namespace kestrune::db::queries

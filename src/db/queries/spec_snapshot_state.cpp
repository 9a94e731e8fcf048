#include "db/queries/spec_snapshot_state.hpp"

#include <unordered_set>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kProjects =
    "SELECT id, name, description, goal_statement, tech_stack, constraints, non_goals, agent_adapter_id, "
    "active_task_id, report_hook_enabled, created_at, updated_at, mcp_token, owner_id FROM project ORDER BY created_at, id";
constexpr std::string_view kTasksOfPhase =
    "SELECT id, phase_id, name, status, spec, constraints, acceptance_criteria, context_dependencies, created_at, "
    "updated_at, task_order, assignee_user_id FROM task WHERE phase_id = ?1 ORDER BY task_order, created_at, id";
constexpr std::string_view kContextNodes =
    "SELECT id, project_id, name, type, scope_level, scope_name, content, active, phase_id, task_id, created_at, "
    "updated_at FROM context_node WHERE project_id = ?1 ORDER BY created_at, id";
constexpr std::string_view kContextEdges =
    "SELECT id, source_node_id, target_node_id, relationship, origin, confidence, last_verified_at, signals_json, "
    "created_at FROM context_edge WHERE source_node_id IN (SELECT id FROM context_node WHERE project_id = ?1) "
    "OR target_node_id IN (SELECT id FROM context_node WHERE project_id = ?1) ORDER BY created_at, id";
constexpr std::string_view kFileMappings =
    "SELECT id, project_id, glob_pattern, context_node_id, created_at FROM file_mapping WHERE project_id = ?1 "
    "ORDER BY created_at, id";

rows::StepOutcome<SnapshotProject, AppError> next_project(Statement& statement) {
    return rows::step_wrapped<SnapshotProject>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        SnapshotProject item{r.text(0),  r.text(1),          r.text(2),  r.text(3),  r.text(4),
                             r.text(5),  r.text(6),          r.text(7),  r.optional_text(8),
                             r.flag(9),  r.text(10),         r.text(11), r.text(12), r.optional_text(13)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<SnapshotTask, AppError> next_task(Statement& statement) {
    return rows::step_wrapped<SnapshotTask>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        SnapshotTask item{r.text(0), r.text(1), r.text(2),  r.text(3),    r.text(4),  r.text(5),
                          r.text(6), r.text(7), r.text(8),  r.text(9),    r.integer(10), r.optional_text(11)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<SnapshotContextNode, AppError> next_node(Statement& statement) {
    return rows::step_wrapped<SnapshotContextNode>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        SnapshotContextNode item{r.text(0), r.text(1), r.text(2),          r.text(3),          r.text(4),  r.text(5),
                                 r.text(6), r.flag(7), r.optional_text(8), r.optional_text(9), r.text(10), r.text(11)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<SnapshotContextEdge, AppError> next_edge(Statement& statement) {
    return rows::step_wrapped<SnapshotContextEdge>(statement, [](const Statement& row) -> rows::ReadResult<SnapshotContextEdge> {
        rows::RowReader r(row);
        SnapshotContextEdge item;
        item.id = r.text(0);
        item.source_node_id = r.text(1);
        item.target_node_id = r.text(2);
        item.relationship = r.text(3);
        item.origin = r.text(4);
        if (row.column_is_null(5)) {
            item.confidence = std::nullopt;
        } else {
            item.confidence = r.real(5);
        }
        item.last_verified_at = r.optional_text(6);
        item.signals_json = r.text(7);
        item.created_at = r.text(8);
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<SnapshotFileMapping, AppError> next_mapping(Statement& statement) {
    return rows::step_wrapped<SnapshotFileMapping>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        SnapshotFileMapping item{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)};
        return r.finish(std::move(item));
    });
}

template <typename T>
void append(std::vector<T>& into, std::vector<T>&& from) {
    into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

Result<void> capture_project(Connection& connection, const std::string& project_id, ProjectState& state,
                             std::unordered_set<std::string>& edges_seen) {
    auto phases = list_phases_for_project(connection, project_id);
    if (!phases) return fail(phases.error());
    for (const Phase& phase : *phases) {
        auto tasks = rows::select_rows(connection, kTasksOfPhase, next_task, phase.id);
        if (!tasks) return fail(tasks.error());
        append(state.tasks, std::move(*tasks));
    }
    append(state.phases, std::move(*phases));
    auto decisions = list_decisions_for_project(connection, project_id);
    if (!decisions) return fail(decisions.error());
    append(state.decisions, std::move(*decisions));
    auto hooks = list_project_hooks(connection, project_id);
    if (!hooks) return fail(hooks.error());
    append(state.hooks, std::move(*hooks));
    auto nodes = rows::select_rows(connection, kContextNodes, next_node, project_id);
    if (!nodes) return fail(nodes.error());
    append(state.context_nodes, std::move(*nodes));
    auto edges = rows::select_rows(connection, kContextEdges, next_edge, project_id);
    if (!edges) return fail(edges.error());
    for (auto& edge : *edges) {
        // An edge between two projects' nodes belongs to the first project that reaches it.
        if (edges_seen.insert(edge.id).second) state.context_edges.push_back(std::move(edge));
    }
    auto mappings = rows::select_rows(connection, kFileMappings, next_mapping, project_id);
    if (!mappings) return fail(mappings.error());
    append(state.file_mappings, std::move(*mappings));
    return {};
}

}  // namespace

Result<ProjectState> capture_project_state(Connection& connection) {
    ProjectState state;
    auto projects = rows::select_rows(connection, kProjects, next_project);
    if (!projects) return fail(projects.error());
    state.projects = std::move(*projects);
    std::unordered_set<std::string> edges_seen;
    for (const SnapshotProject& project : state.projects) {
        if (auto done = capture_project(connection, project.id, state, edges_seen); !done) return fail(done.error());
    }
    return state;
}

}  // namespace kestrune::db::queries

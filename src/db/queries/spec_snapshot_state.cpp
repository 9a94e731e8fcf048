/*
 * Copies the whole plan out of the database into one flat `ProjectState`. The project list is read
 * first and drives the rest: each project's records are appended to vectors shared by all
 * projects, so a record is tied to its project or phase only by the ids it carries. One set of
 * edge ids lives for the whole walk, which is what stores an edge once even when its two nodes
 * belong to different projects. A failed read ends the capture, except for a node's edges, which
 * are logged and left out.
 */
#include "db/queries/spec_snapshot_state.hpp"

#include <unordered_set>

#include "db/connection.hpp"
#include "db/queries/context_edges.hpp"
#include "db/rows/collect.hpp"
#include "logging/log.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::spec_snapshot";
// The final `id` in the sort settles ties in `created_at`. `ProjectState` compares its vectors
// element by element in order, so an unsettled order could make two captures of an unchanged plan
// differ. The column order here is what `next_project` reads by position.
constexpr std::string_view kProjects =
    "SELECT id, name, description, goal_statement, tech_stack, constraints, non_goals, agent_adapter_id, "
    "active_task_id, report_hook_enabled, created_at, updated_at, mcp_token, owner_id FROM project ORDER BY created_at, id";
// `task_order` decides first; two tasks that both hold 3 fall back to the earlier `created_at`,
// then to the lower id.
constexpr std::string_view kTasksOfPhase =
    "SELECT id, phase_id, name, status, spec, constraints, acceptance_criteria, context_dependencies, created_at, "
    "updated_at, task_order, assignee_user_id FROM task WHERE phase_id = ?1 ORDER BY task_order, created_at, id";
constexpr std::string_view kContextNodes =
    "SELECT id, project_id, name, type, scope_level, scope_name, content, active, phase_id, task_id, created_at, "
    "updated_at FROM context_node WHERE project_id = ?1 ORDER BY created_at, id";
constexpr std::string_view kFileMappings =
    "SELECT id, project_id, glob_pattern, context_node_id, created_at FROM file_mapping WHERE project_id = ?1 "
    "ORDER BY created_at, id";

// Columns are matched by position on both sides: the SELECT's order gives the index, and the
// struct's member order gives the place in the braces. Adding or moving a column means changing
// the SQL, this list and the struct together, since two swapped text columns would still compile.
// Columns 8 and 13 may be NULL and are read as optional.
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

// Column 7 is the `active` flag; 8 and 9, the phase and task, may each be NULL.
rows::StepOutcome<SnapshotContextNode, AppError> next_node(Statement& statement) {
    return rows::step_wrapped<SnapshotContextNode>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        SnapshotContextNode item{r.text(0), r.text(1), r.text(2),          r.text(3),          r.text(4),  r.text(5),
                                 r.text(6), r.flag(7), r.optional_text(8), r.optional_text(9), r.text(10), r.text(11)};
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

// Moves the elements, so the strings left in `from` are no longer usable. Callers must finish
// reading ids from a list before they hand it over. An empty list changes nothing.
template <typename T>
void append(std::vector<T>& into, std::vector<T>&& from) {
    into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The edges where the node is source or target. An edge between two captured nodes is reached from
// both ends (and possibly from two projects): the first reach keeps it. A node whose edges cannot
// be read only loses its edges: one unreadable edge row must not stop every later snapshot.
void add_node_edges(Connection& connection, const std::string& node_id, ProjectState& state,
                    std::unordered_set<std::string>& edges_seen) {
    auto edges = list_node_context_edges(connection, node_id);
    if (!edges) {
        logging::warn(kTarget, "context edges of a node left out of the snapshot",
                      {{"node_id", node_id}, {"error", edges.error().to_string()}});
        return;
    }
    for (ContextEdge& edge : *edges) {
        // The set takes its own copy of the id, and this must happen before the next statement
        // moves `edge.id` away. For an edge from A to B with A walked first, A's turn stores it
        // and B's turn finds the id in the set and skips it.
        if (!edges_seen.insert(edge.id).second) continue;
        state.context_edges.push_back(SnapshotContextEdge{std::move(edge.id), std::move(edge.source_node_id),
                                                          std::move(edge.target_node_id), std::move(edge.relationship),
                                                          std::move(edge.origin), edge.confidence,
                                                          std::move(edge.last_verified_at), std::move(edge.signals_json),
                                                          std::move(edge.created_at)});
    }
}

// Appends one project's records to the shared state. Anything appended before a failing read stays
// in `state`, so the caller must drop the state on error.
Result<void> capture_project(Connection& connection, const std::string& project_id, ProjectState& state,
                             std::unordered_set<std::string>& edges_seen) {
    auto phases = list_phases_for_project(connection, project_id);
    if (!phases) return fail(phases.error());
    // Tasks are fetched while `phases` still owns its ids; the phases themselves are moved into
    // the state only after this loop.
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
    // This runs before the nodes are moved, because it needs their ids. There is no result to
    // check: a node whose edges fail to load is still captured itself.
    for (const SnapshotContextNode& node : *nodes) add_node_edges(connection, node.id, state, edges_seen);
    append(state.context_nodes, std::move(*nodes));
    auto mappings = rows::select_rows(connection, kFileMappings, next_mapping, project_id);
    if (!mappings) return fail(mappings.error());
    append(state.file_mappings, std::move(*mappings));
    return {};
}

}  // namespace

// The reads are separate statements and no transaction is opened here, so the parts fit together
// only while the caller's lock keeps writers out. With no projects the result is an empty state,
// not an error.
Result<ProjectState> capture_project_state(Connection& connection) {
    ProjectState state;
    auto projects = rows::select_rows(connection, kProjects, next_project);
    if (!projects) return fail(projects.error());
    state.projects = std::move(*projects);
    std::unordered_set<std::string> edges_seen;
    // Iterating `state.projects` while passing `state` on is sound because `capture_project`
    // appends only to the other vectors, so the `project.id` reference stays valid.
    for (const SnapshotProject& project : state.projects) {
        if (auto done = capture_project(connection, project.id, state, edges_seen); !done) return fail(done.error());
    }
    return state;
}

}  // namespace kestrune::db::queries

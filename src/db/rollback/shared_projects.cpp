/*
 * Finds the first sync-shared project that restoring a snapshot would alter. The shared ids are
 * read first, then the main database's state is captured once, and for each id the records of both
 * sides are gathered into maps and compared. The maps hold views and pointers into the two states,
 * not copies, so both states must outlive them. What counts as a difference is decided by the
 * `written` overloads.
 */
#include "db/rollback/shared_projects.hpp"

#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "db/queries/spec_snapshot_state.hpp"
#include "db/rollback/restore_children.hpp"

namespace kestrune::db::rollback {

namespace {

using queries::ProjectState;

constexpr std::string_view kSharedProjects = "SELECT project_id FROM sync_state ORDER BY project_id";

// What the restore writes of each record: columns it leaves alone (a project's token, owner and
// settings, a task's assignee, an edge's origin, confidence, verification and signals) are no
// change.
auto written(const queries::SnapshotProject& p) {
    // The tuple holds references into `p`, so it must not outlive the record. The id is left out
    // because it is the map key, which `same_records` compares itself.
    return std::tie(p.name, p.description, p.goal_statement, p.tech_stack, p.constraints, p.non_goals,
                    p.agent_adapter_id, p.active_task_id, p.report_hook_enabled, p.created_at, p.updated_at);
}
// `phase_id` is among the fields, so a task moved between two phases of the same project counts as
// changed.
auto written(const queries::SnapshotTask& t) {
    return std::tie(t.phase_id, t.name, t.status, t.spec, t.constraints, t.acceptance_criteria, t.context_dependencies,
                    t.task_order, t.created_at, t.updated_at);
}
auto written(const queries::SnapshotContextNode& n) {
    return std::tie(n.project_id, n.name, n.type, n.scope_level, n.scope_name, n.content, n.active, n.phase_id,
                    n.task_id, n.created_at, n.updated_at);
}
auto written(const queries::SnapshotContextEdge& e) {
    return std::tie(e.source_node_id, e.target_node_id, e.relationship, e.created_at);
}
auto written(const queries::SnapshotFileMapping& m) {
    return std::tie(m.project_id, m.glob_pattern, m.context_node_id, m.created_at);
}
// Phases, decisions and hooks are handed back whole, so their own `==` decides and no field is
// exempted here.
const queries::Phase& written(const queries::Phase& p) { return p; }
const queries::Decision& written(const queries::Decision& d) { return d; }
const queries::Hook& written(const queries::Hook& h) { return h; }

// One side's records of one project, by id; a later record of the same id replaces an earlier
// one, as it does when restored.
template <typename Record>
using ById = std::map<std::string_view, const Record*>;

template <typename Record>
bool same_records(const ById<Record>& a, const ById<Record>& b) {
    // Equal sizes let the loop test `left` alone; without this check `right` could run past its
    // end.
    if (a.size() != b.size()) return false;
    // Both maps are sorted by id, so equal sets line up pair by pair. Ids {a, b} against {a, c}
    // pass the size check, agree on the first key and differ at the second.
    for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
        if (left->first != right->first || !(written(*left->second) == written(*right->second))) return false;
    }
    return true;
}

// The records of one project on one side of the comparison.
struct ProjectRecords {
    // Holds one entry at most, so a project missing on one side gives sizes 0 and 1 and compares
    // as different.
    ById<queries::SnapshotProject> project;
    ById<queries::Phase> phases;
    ById<queries::SnapshotTask> tasks;
    ById<queries::Decision> decisions;
    ById<queries::Hook> hooks;
    ById<queries::SnapshotContextNode> nodes;
    ById<queries::SnapshotContextEdge> edges;
    ById<queries::SnapshotFileMapping> mappings;

    bool operator==(const ProjectRecords& other) const {
        return same_records(project, other.project) && same_records(phases, other.phases) &&
               same_records(tasks, other.tasks) && same_records(decisions, other.decisions) &&
               same_records(hooks, other.hooks) && same_records(nodes, other.nodes) &&
               same_records(edges, other.edges) && same_records(mappings, other.mappings);
    }
};

// Phases must be gathered before tasks, and nodes before edges: tasks and edges are placed by
// looking up the phases and nodes already in `out`, not by a project id of their own.
ProjectRecords records_of(const ProjectState& state, std::string_view project_id, bool as_restored) {
    ProjectRecords out;
    for (const auto& p : state.projects) {
        if (p.id == project_id) out.project[p.id] = &p;
    }
    for (const auto& phase : state.phases) {
        if (phase.project_id == project_id) out.phases[phase.id] = &phase;
    }
    for (const auto& task : state.tasks) {
        // A task belongs where its phase belongs on the same side.
        if (out.phases.contains(task.phase_id)) out.tasks[task.id] = &task;
    }
    for (const auto& d : state.decisions) {
        if (d.project_id == project_id) out.decisions[d.id] = &d;
    }
    for (const auto& h : state.hooks) {
        // A hook the restore would skip counts as absent from the snapshot.
        if (h.project_id == project_id && !(as_restored && has_invalid_control_char(h.action))) out.hooks[h.id] = &h;
    }
    for (const auto& n : state.context_nodes) {
        if (n.project_id == project_id) out.nodes[n.id] = &n;
    }
    // One end in the project is enough, so an edge joining nodes of two projects is compared under
    // both.
    for (const auto& e : state.context_edges) {
        if (out.nodes.contains(e.source_node_id) || out.nodes.contains(e.target_node_id)) out.edges[e.id] = &e;
    }
    for (const auto& m : state.file_mappings) {
        if (m.project_id == project_id) out.mappings[m.id] = &m;
    }
    return out;
}

Result<std::vector<std::string>> shared_project_ids(Connection& main) {
    return rows::select_rows(main, kSharedProjects, rows::next_text_row_wrapped);
}

}  // namespace

Result<std::optional<std::string>> first_changed_shared_project(Connection& main, const ProjectState& snapshot) {
    auto shared = shared_project_ids(main);
    if (!shared) return fail(std::move(shared.error()));
    // An empty optional means nothing stands in the way, while a failed read is returned as an
    // error, so callers must keep the two apart.
    if (shared->empty()) return std::optional<std::string>();
    auto current = queries::capture_project_state(main);
    if (!current) return fail(std::move(current.error()));
    for (const std::string& id : *shared) {
        // The main side is taken as stored and the snapshot side as restored. A hook whose action
        // holds an invalid control character in both is therefore present on one side and absent
        // on the other, and its project counts as changed.
        if (!(records_of(*current, id, false) == records_of(snapshot, id, true))) return std::optional<std::string>(id);
    }
    return std::optional<std::string>();
}

}  // namespace kestrune::db::rollback

/*
 * Turns a captured project state into one JSON object holding an array for each kind of record.
 * The serializer walks the kinds in a fixed order, and a shared list helper opens each array and
 * hands its items to the writer function for that kind. They all append to the same Writer, so
 * call order is output order, and each function must close what it opened or whatever follows
 * lands at the wrong depth. Records are not nested in one another; they refer to each other by id.
 */
#include "services/snapshots/spec_snapshot_body.hpp"

#include <optional>

#include "util/json/writer.hpp"

namespace kestrune::services::snapshots {

namespace {

using util::json::Writer;
namespace q = db::queries;

// The keys are literals separate from the struct's field names: renaming a field leaves the stored
// body as it was, while changing a literal changes the format of later snapshots.
void write_project(Writer& w, const q::SnapshotProject& p) {
    w.begin_object();
    w.member("id", p.id).member("name", p.name).member("description", p.description);
    w.member("goal_statement", p.goal_statement).member("tech_stack", p.tech_stack);
    w.member("constraints", p.constraints).member("non_goals", p.non_goals);
    w.member("agent_adapter_id", p.agent_adapter_id);
    w.member("active_task_id", p.active_task_id);
    w.member("report_hook_enabled", p.report_hook_enabled);
    w.member("created_at", p.created_at).member("updated_at", p.updated_at);
    w.member("mcp_token", p.mcp_token);
    w.member("owner_id", p.owner_id);
    w.end_object();
}

void write_phase(Writer& w, const q::Phase& p) {
    w.begin_object();
    w.member("id", p.id).member("project_id", p.project_id).member("name", p.name);
    w.member("phase_order", p.phase_order).member("status", p.status).member("description", p.description);
    w.member("acceptance_criteria", p.acceptance_criteria).member("boundary", p.boundary);
    w.member("deliverables", p.deliverables).member("dependencies", p.dependencies);
    w.member("created_at", p.created_at).member("updated_at", p.updated_at).member("path_globs", p.path_globs);
    w.end_object();
}

// No project id is written here. A reader gets from a task to its project through the phase: a
// task with phase_id "p1" belongs to the project_id of the entry in "phases" whose id is "p1".
void write_task(Writer& w, const q::SnapshotTask& t) {
    w.begin_object();
    w.member("id", t.id).member("phase_id", t.phase_id).member("name", t.name).member("status", t.status);
    w.member("spec", t.spec).member("constraints", t.constraints);
    w.member("acceptance_criteria", t.acceptance_criteria).member("context_dependencies", t.context_dependencies);
    w.member("created_at", t.created_at).member("updated_at", t.updated_at).member("task_order", t.task_order);
    w.member("assignee_user_id", t.assignee_user_id);
    w.end_object();
}

void write_decision(Writer& w, const q::Decision& d) {
    w.begin_object();
    w.member("id", d.id).member("project_id", d.project_id);
    w.member("task_id", d.task_id);
    w.member("decision", d.decision).member("rationale", d.rationale);
    w.member("alternatives_considered", d.alternatives_considered).member("made_by", d.made_by);
    w.member("agent_name", d.agent_name);
    w.member("created_at", d.created_at).member("forbids", d.forbids);
    w.end_object();
}

void write_hook(Writer& w, const q::Hook& h) {
    w.begin_object();
    w.member("id", h.id).member("project_id", h.project_id).member("name", h.name);
    w.member("trigger_event", h.trigger_event);
    w.member("tool_filter", h.tool_filter);
    w.member("action", h.action).member("drift_threshold", h.drift_threshold).member("fail_mode", h.fail_mode);
    w.member("priority", h.priority).member("active", h.active).member("system_origin", h.system_origin);
    // The key has to come just before the array it names, and the array must be closed before
    // created_at, which belongs to the hook object. A hook without targets still gets the key,
    // with an empty array.
    w.key("install_targets").begin_array();
    for (const auto& target : h.install_targets) w.value(target);
    w.end_array();
    w.member("created_at", h.created_at);
    w.end_object();
}

void write_node(Writer& w, const q::SnapshotContextNode& n) {
    w.begin_object();
    w.member("id", n.id).member("project_id", n.project_id).member("name", n.name).member("type", n.type);
    w.member("scope_level", n.scope_level).member("scope_name", n.scope_name).member("content", n.content);
    w.member("active", n.active);
    w.member("phase_id", n.phase_id);
    w.member("task_id", n.task_id);
    w.member("created_at", n.created_at).member("updated_at", n.updated_at);
    w.end_object();
}

// Like a task, an edge carries no project id; its two node ids lead to entries in "context_nodes",
// which do.
void write_edge(Writer& w, const q::SnapshotContextEdge& e) {
    w.begin_object();
    w.member("id", e.id).member("source_node_id", e.source_node_id).member("target_node_id", e.target_node_id);
    w.member("relationship", e.relationship).member("origin", e.origin);
    w.member("confidence", e.confidence);  // a non-finite value is written as null
    w.member("last_verified_at", e.last_verified_at);
    w.member("signals_json", e.signals_json).member("created_at", e.created_at);
    w.end_object();
}

void write_mapping(Writer& w, const q::SnapshotFileMapping& m) {
    w.begin_object();
    w.member("id", m.id).member("project_id", m.project_id).member("glob_pattern", m.glob_pattern);
    w.member("context_node_id", m.context_node_id).member("created_at", m.created_at);
    w.end_object();
}

// Keeps the vector's order and writes the key even when there are no items, so every kind is
// present in the body. An item type that does not fit the given writer function fails to compile.
template <typename T, typename WriteOne>
void list_member(Writer& w, std::string_view name, const std::vector<T>& items, WriteOne write_one) {
    w.key(name).begin_array();
    for (const auto& item : items) write_one(w, item);
    w.end_array();
}

}  // namespace

void serialize_spec_snapshot_body(const db::queries::ProjectState& state, std::string& out) {
    Writer w;
    w.begin_object();
    list_member(w, "projects", state.projects, write_project);
    list_member(w, "phases", state.phases, write_phase);
    list_member(w, "tasks", state.tasks, write_task);
    list_member(w, "decisions", state.decisions, write_decision);
    list_member(w, "hooks", state.hooks, write_hook);
    list_member(w, "context_nodes", state.context_nodes, write_node);
    list_member(w, "context_edges", state.context_edges, write_edge);
    list_member(w, "file_mappings", state.file_mappings, write_mapping);
    w.end_object();
    // Appends and does not clear: text already in `out` stays in front of the object, so a caller
    // wanting only the body passes an empty string, as capture_plan_body does.
    out += w.str();
}

}  // namespace kestrune::services::snapshots

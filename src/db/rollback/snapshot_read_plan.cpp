// Snapshot readers of the plan records: projects, phases, tasks, decisions and hooks.
#include "db/rollback/snapshot_read_records.hpp"

namespace kestrune::db::rollback {

namespace {

namespace json = util::json;
namespace q = queries;
using json::bind_member;
using json::bind_optional;
using json::MemberRule;
using json::Presence;

// The text an absent JSON-array text member (a phase's globs, a decision's forbids) reads as.
constexpr std::string_view kEmptyJsonArray = "[]";

// `path_globs` is the last of thirteen members and the only one with a default, so an array of
// twelve values is accepted and one of eleven is refused. A new required member placed after it
// would make the twelve-value form unreadable.
SnapshotRead<q::Phase> read_phase(Parser& parser, const std::string& path) {
    q::Phase p;
    // Set before the read because a defaulted member that is absent leaves its field untouched.
    // Without this line such a phase would carry text that is not a JSON array.
    p.path_globs = kEmptyJsonArray;
    const std::vector<MemberRule> rules{
        bind_member("id", Presence::Required, p.id, json::read_text),
        bind_member("project_id", Presence::Required, p.project_id, json::read_text),
        bind_member("name", Presence::Required, p.name, json::read_text),
        bind_member("phase_order", Presence::Required, p.phase_order, json::read_i64),
        bind_member("status", Presence::Required, p.status, json::read_text),
        bind_member("description", Presence::Required, p.description, json::read_text),
        bind_member("acceptance_criteria", Presence::Required, p.acceptance_criteria, json::read_text),
        bind_member("boundary", Presence::Required, p.boundary, json::read_text),
        bind_member("deliverables", Presence::Required, p.deliverables, json::read_text),
        bind_member("dependencies", Presence::Required, p.dependencies, json::read_text),
        bind_member("created_at", Presence::Required, p.created_at, json::read_text),
        bind_member("updated_at", Presence::Required, p.updated_at, json::read_text),
        bind_member("path_globs", Presence::Defaulted, p.path_globs, json::read_text),
    };
    // Called without the extra options that projects and decisions pass, so an array that is too
    // short is reported by the position of the first member it may not leave off.
    if (auto read = json::read_record(parser, path, "Phase", rules); !read) return std::unexpected(read.error());
    return p;
}

// A task carries no project id; `phase_id` is its only link to one, and it is not checked against
// the phases read before it.
SnapshotRead<q::SnapshotTask> read_task(Parser& parser, const std::string& path) {
    q::SnapshotTask t;
    // `task_order` has a default but `assignee_user_id` after it has none, so the array form needs
    // all twelve values, with null for no assignee. Only the object form can leave `task_order`
    // out, and the field then keeps the value `SnapshotTask` starts with.
    const std::vector<MemberRule> rules{
        bind_member("id", Presence::Required, t.id, json::read_text),
        bind_member("phase_id", Presence::Required, t.phase_id, json::read_text),
        bind_member("name", Presence::Required, t.name, json::read_text),
        bind_member("status", Presence::Required, t.status, json::read_text),
        bind_member("spec", Presence::Required, t.spec, json::read_text),
        bind_member("constraints", Presence::Required, t.constraints, json::read_text),
        bind_member("acceptance_criteria", Presence::Required, t.acceptance_criteria, json::read_text),
        bind_member("context_dependencies", Presence::Required, t.context_dependencies, json::read_text),
        bind_member("created_at", Presence::Required, t.created_at, json::read_text),
        bind_member("updated_at", Presence::Required, t.updated_at, json::read_text),
        bind_member("task_order", Presence::Defaulted, t.task_order, json::read_i64),
        bind_optional("assignee_user_id", t.assignee_user_id, json::read_text),
    };
    if (auto read = json::read_record(parser, path, "Task", rules); !read) return std::unexpected(read.error());
    return t;
}

// The action is taken as it stands, control characters included; leaving out hooks with invalid
// ones is a matter for later steps, as in `records_of`.
SnapshotRead<q::Hook> read_hook(Parser& parser, const std::string& path) {
    q::Hook h;
    // `system_origin` and `install_targets` are the eleventh and twelfth members, ahead of the
    // required `created_at`, so the array form must hold all thirteen values and the two defaults
    // serve the object form alone. `install_targets` is a real JSON list of strings, unlike a
    // phase's `path_globs`, which is one string holding JSON.
    const std::vector<MemberRule> rules{
        bind_member("id", Presence::Required, h.id, json::read_text),
        bind_member("project_id", Presence::Required, h.project_id, json::read_text),
        bind_member("name", Presence::Required, h.name, json::read_text),
        bind_member("trigger_event", Presence::Required, h.trigger_event, json::read_text),
        bind_optional("tool_filter", h.tool_filter, json::read_text),
        bind_member("action", Presence::Required, h.action, json::read_text),
        bind_member("drift_threshold", Presence::Required, h.drift_threshold, json::read_text),
        bind_member("fail_mode", Presence::Required, h.fail_mode, json::read_text),
        bind_member("priority", Presence::Required, h.priority, json::read_i64),
        bind_member("active", Presence::Required, h.active, json::read_boolean),
        bind_member("system_origin", Presence::Defaulted, h.system_origin, json::read_boolean),
        bind_member("install_targets", Presence::Defaulted, h.install_targets, json::read_text_list),
        bind_member("created_at", Presence::Required, h.created_at, json::read_text),
    };
    if (auto read = json::read_record(parser, path, "Hook", rules); !read) return std::unexpected(read.error());
    return h;
}

}  // namespace

// Reads one project, within the list or on its own. The token is required and the owner is read
// too, although a restore writes neither, so a body without a token is refused.
SnapshotRead<q::SnapshotProject> read_project_record(Parser& parser, const std::string& path) {
    q::SnapshotProject p;
    p.report_hook_enabled = false;  // absent reads false, whatever the table's own default
    // In the object form `active_task_id`, `report_hook_enabled` and `owner_id` may be absent. In
    // the array form only the last of them can be left off, giving thirteen values in place of
    // fourteen; the ninth and tenth places must be filled because required members follow, with
    // null for no active task.
    const std::vector<MemberRule> rules{
        bind_member("id", Presence::Required, p.id, json::read_text),
        bind_member("name", Presence::Required, p.name, json::read_text),
        bind_member("description", Presence::Required, p.description, json::read_text),
        bind_member("goal_statement", Presence::Required, p.goal_statement, json::read_text),
        bind_member("tech_stack", Presence::Required, p.tech_stack, json::read_text),
        bind_member("constraints", Presence::Required, p.constraints, json::read_text),
        bind_member("non_goals", Presence::Required, p.non_goals, json::read_text),
        bind_member("agent_adapter_id", Presence::Required, p.agent_adapter_id, json::read_text),
        bind_optional("active_task_id", p.active_task_id, json::read_text, Presence::Defaulted),
        bind_member("report_hook_enabled", Presence::Defaulted, p.report_hook_enabled, json::read_boolean),
        bind_member("created_at", Presence::Required, p.created_at, json::read_text),
        bind_member("updated_at", Presence::Required, p.updated_at, json::read_text),
        bind_member("mcp_token", Presence::Required, p.mcp_token, json::read_text),
        bind_optional("owner_id", p.owner_id, json::read_text, Presence::Defaulted),
    };
    // With `ValuesPresent` a short array is reported by the number of values it held: eight values
    // name 8, where the rule used for phases would skip the two defaulted members and name 10. An
    // array with more than fourteen values is refused as trailing characters.
    if (auto read = json::read_record(parser, path, "Project", rules, json::UnknownMembers::Ignore,
                                      json::ExtraElements::TrailingCharacters, json::ShortLength::ValuesPresent);
        !read) {
        return std::unexpected(read.error());
    }
    return p;
}

// The list goes through the same reader as a single project, so both accept the same shapes and
// word their errors alike.
SnapshotRead<std::vector<q::SnapshotProject>> read_snapshot_projects(Parser& parser, const std::string& path) {
    return json::read_list<q::SnapshotProject>(parser, path, read_project_record);
}

SnapshotRead<std::vector<q::Phase>> read_snapshot_phases(Parser& parser, const std::string& path) {
    return json::read_list<q::Phase>(parser, path, read_phase);
}

// Order and ids are not examined here; when two records share an id, it is the later one that
// `records_of` keeps.
SnapshotRead<std::vector<q::SnapshotTask>> read_snapshot_tasks(Parser& parser, const std::string& path) {
    return json::read_list<q::SnapshotTask>(parser, path, read_task);
}

// Reads one decision, within the list or on its own. `task_id` and `agent_name` take null but have
// no default, so the array form must hold a place for each, the third and the eighth.
SnapshotRead<q::Decision> read_decision_record(Parser& parser, const std::string& path) {
    q::Decision d;
    // `forbids` is the tenth and last member, so an array of nine values is accepted and keeps
    // this text. An explicit null is not the same as leaving it out: the member is not optional,
    // so null is refused.
    d.forbids = kEmptyJsonArray;
    const std::vector<MemberRule> rules{
        bind_member("id", Presence::Required, d.id, json::read_text),
        bind_member("project_id", Presence::Required, d.project_id, json::read_text),
        bind_optional("task_id", d.task_id, json::read_text),
        bind_member("decision", Presence::Required, d.decision, json::read_text),
        bind_member("rationale", Presence::Required, d.rationale, json::read_text),
        bind_member("alternatives_considered", Presence::Required, d.alternatives_considered, json::read_text),
        bind_member("made_by", Presence::Required, d.made_by, json::read_text),
        bind_optional("agent_name", d.agent_name, json::read_text),
        bind_member("created_at", Presence::Required, d.created_at, json::read_text),
        // The column's text; a JSON array in its place is refused as "a string".
        bind_member("forbids", Presence::Defaulted, d.forbids, json::read_text),
    };
    // Takes the same options as a project, so the two single-record readers report array length in
    // the same way: seven values name 7, and an eleventh value is refused as trailing characters.
    if (auto read = json::read_record(parser, path, "Decision", rules, json::UnknownMembers::Ignore,
                                      json::ExtraElements::TrailingCharacters, json::ShortLength::ValuesPresent);
        !read) {
        return std::unexpected(read.error());
    }
    return d;
}

SnapshotRead<std::vector<q::Decision>> read_decision_list(Parser& parser, const std::string& path) {
    return json::read_list<q::Decision>(parser, path, read_decision_record);
}

// The first hook that is refused ends the list, so no shorter list of the readable hooks is ever
// handed back.
SnapshotRead<std::vector<q::Hook>> read_snapshot_hooks(Parser& parser, const std::string& path) {
    return json::read_list<q::Hook>(parser, path, read_hook);
}

}  // namespace kestrune::db::rollback

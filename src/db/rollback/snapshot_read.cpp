#include "db/rollback/snapshot_read.hpp"

#include "db/rollback/snapshot_read_records.hpp"

namespace kestrune::db::rollback {

namespace {

namespace json = util::json;
using json::bind_member;
using json::Presence;

SnapshotRead<queries::ProjectState> read_project_state(Parser& parser) {
    queries::ProjectState s;
    // All eight lists are required, in the writer's order (the order of the array form too).
    const std::vector<json::MemberRule> rules{
        bind_member("projects", Presence::Required, s.projects, read_snapshot_projects),
        bind_member("phases", Presence::Required, s.phases, read_snapshot_phases),
        bind_member("tasks", Presence::Required, s.tasks, read_snapshot_tasks),
        bind_member("decisions", Presence::Required, s.decisions, read_decision_list),
        bind_member("hooks", Presence::Required, s.hooks, read_snapshot_hooks),
        bind_member("context_nodes", Presence::Required, s.context_nodes, read_snapshot_context_nodes),
        bind_member("context_edges", Presence::Required, s.context_edges, read_snapshot_context_edges),
        bind_member("file_mappings", Presence::Required, s.file_mappings, read_snapshot_file_mappings),
    };
    if (auto read = json::read_record(parser, std::string(), "ProjectState", rules); !read) {
        return std::unexpected(read.error());
    }
    return s;
}

}  // namespace

Result<queries::ProjectState> read_snapshot_state(std::string_view body) {
    Parser parser(body);
    auto state = read_project_state(parser);
    // The caller shows the text alone: the position locates the failure, a member path would not help.
    if (!state) return fail(AppError(json::JsonError{json::without_path(state.error())}));
    if (auto end = parser.finish(); !end) return fail(AppError(end.error()));
    return std::move(*state);
}

}  // namespace kestrune::db::rollback

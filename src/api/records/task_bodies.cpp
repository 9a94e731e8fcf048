/*
 * Reads the create, update and reorder bodies through tables of rules. Each rule ties a member
 * name to a field of one fresh record, which the shared reader fills while parsing. The order of
 * the rules is also that of the array form, so moving one changes what a client's array means.
 */
#include "api/records/task_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreateTaskRequest> CreateTaskRequest::read_json(Parser& parser, const std::string& path) {
    CreateTaskRequest body;
    // The rules write into `body`, so they must not outlive it.
    // ["p1","Build",null,null,null,null,null] gives the two texts and five empty options.
    const std::vector<MemberRule> rules = {
        bind_member("phase_id", Presence::Required, body.phase_id, read_text),
        bind_member("name", Presence::Required, body.name, read_text),
        bind_optional("status", body.status, read_text),
        bind_optional("spec", body.spec, read_text),
        bind_optional("constraints", body.constraints, read_text),
        bind_optional("acceptance_criteria", body.acceptance_criteria, read_text),
        bind_optional("context_dependencies", body.context_dependencies, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<UpdateTaskRequest> UpdateTaskRequest::read_json(Parser& parser, const std::string& path) {
    UpdateTaskRequest body;
    // {"task_order":3,"assignee_user_id":null} gives 3 and a present outer option with an empty
    // inner one; the other six stay empty.
    const std::vector<MemberRule> rules = {
        bind_optional("name", body.name, read_text),
        bind_optional("status", body.status, read_text),
        bind_optional("spec", body.spec, read_text),
        bind_optional("constraints", body.constraints, read_text),
        bind_optional("acceptance_criteria", body.acceptance_criteria, read_text),
        bind_optional("context_dependencies", body.context_dependencies, read_text),
        bind_optional("task_order", body.task_order, read_i64),
        bind_three_state("assignee_user_id", body.assignee_user_id, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<ReorderTasksRequest> ReorderTasksRequest::read_json(Parser& parser, const std::string& path) {
    return read_record_as<ReorderTasksRequest>(
        parser, path,
        [](ReorderTasksRequest& r) {
            // The rules are built from the record handed in, as `read_record_as` returns the
            // record itself.
            return std::vector<MemberRule>{
                bind_member("updates", Presence::Required, r.updates, deserialize_reorder_task_update)};
        },
        UnknownMembers::Refuse);
}

}  // namespace kestrune::api::records

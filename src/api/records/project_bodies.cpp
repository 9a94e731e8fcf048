#include "api/records/project_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreateProjectRequest> CreateProjectRequest::read_json(Parser& parser, const std::string& path) {
    CreateProjectRequest body;
    const std::vector<MemberRule> rules = {
        bind_member("name", Presence::Required, body.name, read_text),
        bind_member("goal_statement", Presence::Required, body.goal_statement, read_text),
        bind_optional("description", body.description, read_text),
        bind_optional("tech_stack", body.tech_stack, read_text),
        bind_optional("constraints", body.constraints, read_text),
        bind_optional("non_goals", body.non_goals, read_text),
        bind_optional("agent_adapter_id", body.agent_adapter_id, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<UpdateProjectRequest> UpdateProjectRequest::read_json(Parser& parser, const std::string& path) {
    UpdateProjectRequest body;
    const std::vector<MemberRule> rules = {
        bind_optional("name", body.name, read_text),
        bind_optional("description", body.description, read_text),
        bind_optional("goal_statement", body.goal_statement, read_text),
        bind_optional("tech_stack", body.tech_stack, read_text),
        bind_optional("constraints", body.constraints, read_text),
        bind_optional("non_goals", body.non_goals, read_text),
        bind_optional("agent_adapter_id", body.agent_adapter_id, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records

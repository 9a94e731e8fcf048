/*
 * Reads the agents' two task bodies, each through a rule table bound to a fresh record and a
 * strict pass of the shared record reader.
 */
#include "api/records/task_mcp_bodies.hpp"

#include <vector>

namespace kestrune::api::records {

using namespace util::json;

RecordRead<McpCreateTaskRequest> McpCreateTaskRequest::read_json(Parser& parser, const std::string& path) {
    McpCreateTaskRequest body;
    // The defaulted members stand last, so the array form may stop early: ["p1","Build"] is enough
    // and leaves both options empty.
    const std::vector<MemberRule> rules = {
        bind_member("phase_id", Presence::Required, body.phase_id, read_text),
        bind_member("name", Presence::Required, body.name, read_text),
        bind_optional("spec", body.spec, read_text, Presence::Defaulted),
        bind_optional("acceptance_criteria", body.acceptance_criteria, read_text, Presence::Defaulted),
    };
    if (auto read = read_record(parser, path, kRecordName, rules, UnknownMembers::Refuse); !read) {
        return std::unexpected(read.error());
    }
    return body;
}

RecordRead<McpUpdateTaskRequest> McpUpdateTaskRequest::read_json(Parser& parser, const std::string& path) {
    McpUpdateTaskRequest body;
    const std::vector<MemberRule> rules = {
        bind_member("status", Presence::Required, body.status, read_text),
        bind_optional("agent_session_hint", body.agent_session_hint, read_text, Presence::Defaulted),
        bind_optional("cwd", body.cwd, read_text, Presence::Defaulted),
    };
    // Refusal has to be asked for: without this argument a stray member such as `name` would be
    // dropped and the rest of the update accepted.
    if (auto read = read_record(parser, path, kRecordName, rules, UnknownMembers::Refuse); !read) {
        return std::unexpected(read.error());
    }
    return body;
}

}  // namespace kestrune::api::records

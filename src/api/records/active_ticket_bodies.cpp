/*
 * Reads the two bodies that set or clear an active ticket. Each reader binds the members of a
 * local body to a rule list, lets read_record fill them through it, and returns the body or the
 * first error.
 */
#include "api/records/active_ticket_bodies.hpp"

#include <vector>

namespace kestrune::api::records {

using namespace util::json;

RecordRead<SetActiveTicketBody> SetActiveTicketBody::read_json(Parser& parser, const std::string& path) {
    SetActiveTicketBody body;
    // The rules write into this local body, so it has to be declared before them and outlive the
    // read_record call.
    const std::vector<MemberRule> rules = {
        bind_optional("task_id", body.task_id, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<SetActiveTicketMcpBody> SetActiveTicketMcpBody::read_json(Parser& parser, const std::string& path) {
    SetActiveTicketMcpBody body;
    const std::vector<MemberRule> rules = {
        bind_optional("task_id", body.task_id, read_text),
        bind_optional("agent_session_hint", body.agent_session_hint, read_text),
        bind_optional("cwd", body.cwd, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records

/*
 * Reads the create and edit bodies of the decision log, each by binding a local record to a rule
 * list and running the shared reader over it. If the read fails, the partly filled record is
 * dropped and only the error is returned.
 */
#include "api/records/decision_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreateDecisionRequest> CreateDecisionRequest::read_json(Parser& parser, const std::string& path) {
    CreateDecisionRequest body;
    // Array positions follow this list, so the shortest useful array still has seven elements:
    // ["p1", null, "d", "r", null, null, null] sets the project, decision and rationale only.
    const std::vector<MemberRule> rules = {
        bind_member("project_id", Presence::Required, body.project_id, read_text),
        bind_optional("task_id", body.task_id, read_text),
        bind_member("decision", Presence::Required, body.decision, read_text),
        bind_member("rationale", Presence::Required, body.rationale, read_text),
        bind_optional("alternatives_considered", body.alternatives_considered, read_text),
        bind_optional("made_by", body.made_by, read_text),
        bind_optional("agent_name", body.agent_name, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<UpdateDecisionRequest> UpdateDecisionRequest::read_json(Parser& parser, const std::string& path) {
    UpdateDecisionRequest body;
    // No rule is required, so {} reads well and gives four empty members; [null, null, "x", null]
    // sets the alternatives alone.
    const std::vector<MemberRule> rules = {
        bind_optional("decision", body.decision, read_text),
        bind_optional("rationale", body.rationale, read_text),
        bind_optional("alternatives_considered", body.alternatives_considered, read_text),
        bind_optional("forbids", body.forbids, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records

#include "api/records/decision_form.hpp"

#include "api/records/optional_member.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::records {

void serialize_decision(util::json::Writer& writer, const Decision& decision) {
    writer.begin_object();
    writer.member("id", decision.id);
    writer.member("project_id", decision.project_id);
    member_or_null(writer, "task_id", decision.task_id);
    writer.member("decision", decision.decision);
    writer.member("rationale", decision.rationale);
    writer.member("alternatives_considered", decision.alternatives_considered);
    writer.member("made_by", decision.made_by);
    member_or_null(writer, "agent_name", decision.agent_name);
    writer.member("created_at", decision.created_at);
    writer.member("forbids", decision.forbids);
    writer.end_object();
}

}  // namespace kestrune::api::records

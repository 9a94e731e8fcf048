/*
 * Writes one decision as a complete object, opened and closed here, so the caller places it
 * wherever a value may stand.
 */
#include "services/decisions/decision_json.hpp"

#include "util/json/writer.hpp"

namespace kestrune::services::decisions {

void write_decision_json(util::json::Writer& writer, const db::queries::Decision& decision) {
    writer.begin_object();
    writer.member("id", decision.id);
    writer.member("project_id", decision.project_id);
    writer.member("task_id", decision.task_id);
    writer.member("decision", decision.decision);
    writer.member("rationale", decision.rationale);
    writer.member("alternatives_considered", decision.alternatives_considered);
    writer.member("made_by", decision.made_by);
    writer.member("agent_name", decision.agent_name);
    writer.member("created_at", decision.created_at);
    // A stored text of ["a"] leaves as "[\"a\"]", so a reader has to parse this member a second
    // time.
    writer.member("forbids", decision.forbids);
    writer.end_object();
}

}  // namespace kestrune::services::decisions

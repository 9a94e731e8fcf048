/*
 * Reads an agent's work-intent declaration from JSON and writes a stored intent back out. The two
 * directions differ: the request carries a session hint, while the stored form has a session id
 * and the fields for source and times.
 */
#include "api/records/work_intent_bodies.hpp"

#include "db/queries/work_intents.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreateWorkIntentRequest> CreateWorkIntentRequest::read_json(Parser& parser, const std::string& path) {
    CreateWorkIntentRequest body;
    // The rules write straight into `body`, so it must outlive the read. Their order is also that
    // of the array form, which puts intent_text third.
    const std::vector<MemberRule> rules = {
        bind_optional("task_id", body.task_id, read_text),
        bind_optional("agent_session_hint", body.agent_session_hint, read_text),
        bind_member("intent_text", Presence::Required, body.intent_text, read_text),
        bind_optional("cwd", body.cwd, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules, UnknownMembers::Refuse, ExtraElements::InvalidLength);
        !read) {
        // A failed read may have filled some fields already; `body` is dropped with them.
        return std::unexpected(read.error());
    }
    return body;
}

void write_work_intent(Writer& writer, const db::queries::WorkIntent& intent) {
    writer.begin_object();
    writer.member("id", intent.id);
    writer.member("project_id", intent.project_id);
    writer.member("task_id", intent.task_id);
    writer.member("session_id", intent.session_id);
    writer.member("intent_text", intent.intent_text);
    writer.member("source", intent.source);
    writer.member("declared_at", intent.declared_at);
    writer.member("closed_at", intent.closed_at);
    writer.member("cwd", intent.cwd);
    writer.end_object();
}

}  // namespace kestrune::api::records

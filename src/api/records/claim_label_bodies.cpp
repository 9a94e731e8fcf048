/*
 * Reads a claim's label body through one rule list, which serves both the object and the array
 * form.
 */
#include "api/records/claim_label_bodies.hpp"

#include <vector>

namespace kestrune::api::records {

using namespace util::json;

RecordRead<LabelBody> LabelBody::read_json(Parser& parser, const std::string& path) {
    LabelBody body;
    // Only the trailing Defaulted rules let an array end early: ["t1", "x", null] is complete,
    // leaving attention false and the last two members empty. A Required or plain optional rule
    // placed after them would still need its element.
    const std::vector<MemberRule> rules = {
        bind_member("ticket_id", Presence::Required, body.ticket_id, read_text),
        bind_member("label", Presence::Required, body.label, read_text),
        bind_optional("ms_to_tap", body.ms_to_tap, read_u32),
        bind_member("attention", Presence::Defaulted, body.attention, read_boolean),
        bind_optional("belongs_to_task_id", body.belongs_to_task_id, read_text, Presence::Defaulted),
        bind_optional("label_key", body.label_key, read_text, Presence::Defaulted),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records

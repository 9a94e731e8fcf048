/*
 * Reads the answer to a flagged group through six member rules, of which only `action` must be
 * given.
 */
#include "api/records/flag_action_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<FlagActionBody> FlagActionBody::read_json(Parser& parser, const std::string& path) {
    // The rule order sets the array positions. The optionals after `action` are Defaulted, so a
    // three-element array fills `label_key`, `hash` and `action` and leaves the last three unset.
    return read_record_as<FlagActionBody>(parser, path, [](FlagActionBody& r) {
        return std::vector<MemberRule>{
            bind_optional("label_key", r.label_key, read_text, Presence::Defaulted),
            bind_optional("hash", r.hash, read_text, Presence::Defaulted),
            bind_member("action", Presence::Required, r.action, read_text),
            bind_optional("ms_to_tap", r.ms_to_tap, read_u32, Presence::Defaulted),
            bind_optional("to_task_id", r.to_task_id, read_text, Presence::Defaulted),
            bind_optional("new_ticket_name", r.new_ticket_name, read_text, Presence::Defaulted),
        };
    });
}

}  // namespace kestrune::api::records

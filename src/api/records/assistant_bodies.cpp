#include "api/records/assistant_bodies.hpp"

#include "api/records/body_read.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<ExistingPhase> ExistingPhase::read_json(Parser& parser, const std::string& path) {
    ExistingPhase phase;
    return read_into(phase, parser, path,
                     {bind_member("name", Presence::Required, phase.name, read_text),
                      bind_member("description", Presence::Required, phase.description, read_text)});
}

RecordRead<ConversationMessage> ConversationMessage::read_json(Parser& parser, const std::string& path) {
    ConversationMessage message;
    return read_into(message, parser, path,
                     {bind_member("role", Presence::Required, message.role, read_text),
                      bind_member("content", Presence::Required, message.content, read_text)});
}

RecordRead<std::vector<ExistingPhase>> deserialize_existing_phase(Parser& parser, const std::string& path) {
    return read_list<ExistingPhase>(parser, path, ExistingPhase::read_json);
}

RecordRead<std::vector<ConversationMessage>> deserialize_conversation_message(Parser& parser,
                                                                              const std::string& path) {
    return read_list<ConversationMessage>(parser, path, ConversationMessage::read_json);
}

RecordRead<SpecDecomposeRequest> SpecDecomposeRequest::read_json(Parser& parser, const std::string& path) {
    SpecDecomposeRequest body;
    return read_into(body, parser, path,
                     {bind_member("feature_description", Presence::Required, body.feature_description, read_text),
                      bind_member("tech_stack", Presence::Required, body.tech_stack, read_free_form),
                      bind_member("constraints", Presence::Required, body.constraints, read_text_list),
                      bind_member("existing_phases", Presence::Required, body.existing_phases,
                                  deserialize_existing_phase)});
}

RecordRead<VazarUzuvaTurnRequest> VazarUzuvaTurnRequest::read_json(Parser& parser, const std::string& path) {
    VazarUzuvaTurnRequest body;
    return read_into(
        body, parser, path,
        {bind_member("turn_id", Presence::Required, body.turn_id, read_text),
         bind_optional("feature", body.feature, read_text, Presence::Defaulted),
         bind_member("conversation_history", Presence::Required, body.conversation_history,
                     deserialize_conversation_message),
         bind_member("latest_message", Presence::Required, body.latest_message, read_text),
         bind_member("current_step", Presence::Required, body.current_step, read_text),
         bind_optional("project_state", body.project_state, read_free_form, Presence::Defaulted),
         bind_optional("context", body.context, read_free_form, Presence::Defaulted)});
}

}  // namespace kestrune::api::records

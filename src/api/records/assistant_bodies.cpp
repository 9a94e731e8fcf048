/*
 * Reads the JSON bodies of the assistant routes into records, and takes a phase decomposition from
 * text to record and back. Each record reader makes an empty local record, binds member names to
 * its fields and lets read_into fill it, so a failure returns the error and not a half-filled
 * record. Nested lists go through read_list with the entry type's own reader. For a decomposition,
 * read_spec_decompose_response is the way in from plain text and write_spec_decompose_response the
 * way back to text.
 */
#include "api/records/assistant_bodies.hpp"

#include "api/records/body_read.hpp"

#include <cstdint>

#include "util/json/writer.hpp"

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

// Gives read_list the two-argument shape that a member rule calls, so that the list can be bound
// like a plain field. ExistingPhase::read_json reads the entries.
RecordRead<std::vector<ExistingPhase>> deserialize_existing_phase(Parser& parser, const std::string& path) {
    return read_list<ExistingPhase>(parser, path, ExistingPhase::read_json);
}

RecordRead<std::vector<ConversationMessage>> deserialize_conversation_message(Parser& parser,
                                                                              const std::string& path) {
    return read_list<ConversationMessage>(parser, path, ConversationMessage::read_json);
}

// The rules point into `body`, so it must stay in place until read_into returns. For `tech_stack`,
// Required demands only that the member is there: `"tech_stack": null` passes and is stored as a
// JSON null, while leaving the member out fails.
RecordRead<SpecDecomposeRequest> SpecDecomposeRequest::read_json(Parser& parser, const std::string& path) {
    SpecDecomposeRequest body;
    return read_into(body, parser, path,
                     {bind_member("feature_description", Presence::Required, body.feature_description, read_text),
                      bind_member("tech_stack", Presence::Required, body.tech_stack, read_free_form),
                      bind_member("constraints", Presence::Required, body.constraints, read_text_list),
                      bind_member("existing_phases", Presence::Required, body.existing_phases,
                                  deserialize_existing_phase)});
}

// The three Defaulted members end as none when they are not sent, so the caller must test them
// before use; the four Required ones are filled whenever the read succeeds. The order of the rules
// matters for the array form, where values are matched by position and not by name.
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

namespace {
// Reads into a wider signed type with the 32-bit limits as bounds, so the cast below cannot change
// the value. For example, 2147483647 passes, while 2147483648 is refused by read_signed before the
// cast is reached.
RecordRead<std::int32_t> read_i32(Parser& parser, const std::string& path) {
    auto value = read_signed(parser, path, INT32_MIN, INT32_MAX, "i32");
    if (!value) return std::unexpected(value.error());
    return static_cast<std::int32_t>(*value);
}

// Writes one member whose value is an array of texts, in the order of the vector. The caller must
// have an object open; an empty vector gives `[]`, so the member is still present and the strict
// reader accepts it again.
void write_texts(Writer& writer, std::string_view name, const std::vector<std::string>& texts) {
    writer.key(name).begin_array();
    for (const auto& text : texts) writer.value(text);
    writer.end_array();
}
}  // namespace

// The order of the rules is also the order of the array form: `["Setup",1,"First
// steps",[],[],[],[]]` gives phase_order 1 and four empty lists. Moving a rule would change what
// such an array means.
RecordRead<DecomposedPhase> DecomposedPhase::read_json(Parser& parser, const std::string& path) {
    DecomposedPhase phase;
    return read_into(phase, parser, path,
                     {bind_member("name", Presence::Required, phase.name, read_text),
                      bind_member("phase_order", Presence::Required, phase.phase_order, read_i32),
                      bind_member("description", Presence::Required, phase.description, read_text),
                      bind_member("tasks", Presence::Required, phase.tasks, read_text_list),
                      bind_member("dependencies", Presence::Required, phase.dependencies, read_text_list),
                      bind_member("deliverables", Presence::Required, phase.deliverables, read_text_list),
                      bind_member("acceptance_criteria", Presence::Required, phase.acceptance_criteria,
                                  read_text_list)});
}

RecordRead<SpecDecomposeResponse> SpecDecomposeResponse::read_json(Parser& parser, const std::string& path) {
    SpecDecomposeResponse response;
    // Binds the entry reader to read_list, because a member rule takes a reader with only the
    // parser and the path.
    const auto read_phases = [](Parser& p, const std::string& at) {
        return read_list<DecomposedPhase>(p, at, DecomposedPhase::read_json);
    };
    return read_into(response, parser, path, {bind_member("phases", Presence::Required, response.phases, read_phases)});
}

// Reads one decomposition and then requires the text to end. The end is checked only after the
// record was read, so the first failure is the one reported. With `{"phases":[]} x` the record
// itself reads well, but finish fails on the rest and the whole call gives a syntax failure. The
// empty path stands for the root of the text.
RecordRead<SpecDecomposeResponse> read_spec_decompose_response(std::string_view text) {
    Parser parser(text);
    auto response = SpecDecomposeResponse::read_json(parser, "");
    if (!response) return response;
    if (auto finished = parser.finish(); !finished) return std::unexpected(syntax_failure("", finished.error()));
    return response;
}

// Writes the members in the order in which DecomposedPhase::read_json binds them, so the two must
// be changed together. A response without phases gives `{"phases":[]}`.
std::string write_spec_decompose_response(const SpecDecomposeResponse& response) {
    Writer writer;
    writer.begin_object().key("phases").begin_array();
    for (const auto& phase : response.phases) {
        writer.begin_object();
        // The cast only widens the number, so its value stays the same.
        writer.member("name", phase.name).member("phase_order", static_cast<std::int64_t>(phase.phase_order));
        writer.member("description", phase.description);
        write_texts(writer, "tasks", phase.tasks);
        write_texts(writer, "dependencies", phase.dependencies);
        write_texts(writer, "deliverables", phase.deliverables);
        write_texts(writer, "acceptance_criteria", phase.acceptance_criteria);
        writer.end_object();
    }
    writer.end_array().end_object();
    return writer.take();
}

}  // namespace kestrune::api::records

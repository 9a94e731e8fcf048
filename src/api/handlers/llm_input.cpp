#include "api/handlers/llm_input.hpp"

#include "services/redaction/upload_hygiene.hpp"

namespace kestrune::api::handlers {

namespace {

using nlohmann::json;
constexpr std::string_view kCurrentDocument = "current_document";

}  // namespace

json spec_decompose_input(const records::SpecDecomposeRequest& request) {
    json phases = json::array();
    for (const auto& phase : request.existing_phases) {
        phases.push_back(json{{"name", phase.name}, {"description", phase.description}});
    }
    json input = json::object();
    input["constraints"] = request.constraints;
    input["existing_phases"] = std::move(phases);
    input["feature_description"] = request.feature_description;
    input["tech_stack"] = request.tech_stack;
    return input;
}

json conversation_to_json(const std::vector<records::ConversationMessage>& messages) {
    json list = json::array();
    for (const auto& message : messages) list.push_back(json{{"role", message.role}, {"content", message.content}});
    return list;
}

json scrubbed_project_state(const json& project_state) {
    json copy = project_state;
    if (!copy.is_object()) return copy;
    auto document = copy.find(std::string(kCurrentDocument));
    if (document == copy.end() || !document->is_string()) return copy;
    auto scrubbed = services::redaction::scrub_for_upload(document->get_ref<const std::string&>());
    if (scrubbed.changed()) *document = std::string(scrubbed.text());
    return copy;
}

json quorb_coder_input(const records::VazarUzuvaTurnRequest& request) {
    json input = json::object();
    input["conversation_history"] = conversation_to_json(request.conversation_history);
    input["latest_message"] = request.latest_message;
    input["current_step"] = request.current_step;
    if (request.project_state && !request.project_state->is_null()) {
        input["project_state"] = scrubbed_project_state(*request.project_state);
    }
    return input;
}

std::string turn_feature(const records::VazarUzuvaTurnRequest& request) {
    return request.feature ? *request.feature : std::string(kDefaultTurnFeature);
}

std::string quorb_coder_stream_body(const records::VazarUzuvaTurnRequest& request) {
    json body = json::object();
    body["context"] = request.context && !request.context->is_null() ? *request.context : json::object();
    body["feature"] = turn_feature(request);
    body["input"] = quorb_coder_input(request);
    body["turn_id"] = request.turn_id;
    return body.dump();
}

}  // namespace kestrune::api::handlers

// The inputs the assistant routes send to the gateway.
//
// JSON objects built here are nlohmann::json values, so every object's members go out in
// ascending key order whatever the page sent.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/records/assistant_bodies.hpp"

namespace kestrune::api::handlers {

inline constexpr std::string_view kDefaultTurnFeature = "quorb_coder";
inline constexpr std::string_view kSpecDecomposeFeature = "spec_decompose";

// {constraints, existing_phases: [{description, name}], feature_description, tech_stack}.
nlohmann::json spec_decompose_input(const records::SpecDecomposeRequest& request);

// [{content, role}, …] in the conversation's order.
nlohmann::json conversation_to_json(const std::vector<records::ConversationMessage>& messages);

// A copy of the page's project state whose `current_document` text has passed the upload scrub:
// an open document's secrets never leave the machine. Anything else in it goes as it came.
nlohmann::json scrubbed_project_state(const nlohmann::json& project_state);

// {conversation_history, current_step, latest_message[, project_state]}, the project state
// scrubbed as above.
nlohmann::json quorb_coder_input(const records::VazarUzuvaTurnRequest& request);

// The feature the turn is sent under: the request's, else "quorb_coder".
std::string turn_feature(const records::VazarUzuvaTurnRequest& request);

// The stream's gateway body: {context ({} when none), feature, input, turn_id}.
std::string quorb_coder_stream_body(const records::VazarUzuvaTurnRequest& request);

}  // namespace kestrune::api::handlers

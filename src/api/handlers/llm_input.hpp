// The inputs the assistant routes send to the gateway and the one answer they read.
//
// JSON objects built here are nlohmann::json values, so every object's members go out in
// ascending key order whatever the page sent; record answers use ordered_json to keep their
// declared member order.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/records/assistant_bodies.hpp"

namespace kestrune::api::handlers {

inline constexpr std::string_view kDefaultTurnFeature = "quorb_coder";
inline constexpr std::string_view kSpecDecomposeFeature = "spec_decompose";

// {constraints, existing_phases: [{description, name}], feature_description, tech_stack}.
nlohmann::json spec_decompose_input(const records::SpecDecomposeRequest& request);

// The invocation's `result` read as a decomposition and written back with every phase's members in
// their declared order; the error is the reader's text ("missing field `phases`", …). A record may
// also come in positional form (an array of its members' values in declared order).
std::expected<nlohmann::ordered_json, std::string> read_decomposition(const nlohmann::json& result);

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

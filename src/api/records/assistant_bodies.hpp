// The bodies of the two assistant features that go through the maker's gateway: decomposing a
// feature into phases and tasks (POST /llm/spec-decompose), and one turn of the conversational
// coding helper (POST /llm/quorb-coder, answered whole, and /llm/quorb-coder-stream, answered
// as an event stream; both read the same record). With their nested records: the phases the
// project already has, and the earlier messages of the conversation.
//
// Every record here skips unknown members. Roles are not a fixed set at this level, and no
// length or count is bounded: the operations check what they forward.
//
// The free-form members hold JSON trees, so this header needs the full JSON type; only the
// assistant handler includes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct ExistingPhase {
    static constexpr std::string_view kRecordName = "ExistingPhase";
    std::string name;
    std::string description;
    static util::json::RecordRead<ExistingPhase> read_json(util::json::Parser& parser, const std::string& path);
};

struct ConversationMessage {
    static constexpr std::string_view kRecordName = "ConversationMessage";
    std::string role;
    std::string content;
    static util::json::RecordRead<ConversationMessage> read_json(util::json::Parser& parser, const std::string& path);
};

// List readers (null refused, expecting "a sequence"; entries in the order sent).
util::json::RecordRead<std::vector<ExistingPhase>> deserialize_existing_phase(util::json::Parser& parser,
                                                                              const std::string& path);
util::json::RecordRead<std::vector<ConversationMessage>> deserialize_conversation_message(util::json::Parser& parser,
                                                                                          const std::string& path);

struct SpecDecomposeRequest {
    static constexpr std::string_view kRecordName = "SpecDecomposeRequest";
    std::string feature_description;
    nlohmann::json tech_stack;  // required, any JSON value; null is a value here, not absence
    std::vector<std::string> constraints;
    std::vector<ExistingPhase> existing_phases;
    static util::json::RecordRead<SpecDecomposeRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// The defaulted members may be absent, null (both none) or left off the end of the array form.
struct VazarUzuvaTurnRequest {
    static constexpr std::string_view kRecordName = "VazarUzuvaTurnRequest";
    std::string turn_id;
    std::optional<std::string> feature;
    std::vector<ConversationMessage> conversation_history;
    std::string latest_message;
    std::string current_step;
    std::optional<nlohmann::json> project_state;
    std::optional<nlohmann::json> context;
    static util::json::RecordRead<VazarUzuvaTurnRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// The decomposition the gateway proposes (the invocation's `result`), read strictly: every member
// required, `phase_order` an integer in the signed 32-bit range (2.0 is refused), a member given
// twice refused; the array form takes the members' values in declared order. Written back
// compactly with the members in that order.
struct DecomposedPhase {
    static constexpr std::string_view kRecordName = "DecomposedPhase";
    std::string name;
    std::int32_t phase_order = 0;
    std::string description;
    std::vector<std::string> tasks;
    std::vector<std::string> dependencies;
    std::vector<std::string> deliverables;
    std::vector<std::string> acceptance_criteria;
    static util::json::RecordRead<DecomposedPhase> read_json(util::json::Parser& parser, const std::string& path);
};

struct SpecDecomposeResponse {
    static constexpr std::string_view kRecordName = "SpecDecomposeResponse";
    std::vector<DecomposedPhase> phases;
    static util::json::RecordRead<SpecDecomposeResponse> read_json(util::json::Parser& parser, const std::string& path);
};

// The whole text holding one decomposition; the failure's message is the reader's text.
util::json::RecordRead<SpecDecomposeResponse> read_spec_decompose_response(std::string_view text);
std::string write_spec_decompose_response(const SpecDecomposeResponse& response);

}  // namespace kestrune::api::records

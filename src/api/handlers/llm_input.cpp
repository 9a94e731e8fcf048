#include "api/handlers/llm_input.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "services/redaction/upload_hygiene.hpp"

namespace kestrune::api::handlers {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Read = std::expected<ordered_json, std::string>;

constexpr std::string_view kCurrentDocument = "current_document";

// Members of a phase in their declared order, which is also the positional form's order.
constexpr std::string_view kPhaseMembers[] = {"name",         "phase_order", "description",        "tasks",
                                              "dependencies", "deliverables", "acceptance_criteria"};

std::string missing(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string wrong_type(std::string_view name, std::string_view expected) {
    return fmt::format("invalid type for `{}`, expected {}", name, expected);
}

// The value of member `index` of a record given as an object or in positional form.
const json* member_of(const json& record, std::string_view name, std::size_t index) {
    if (record.is_array()) return index < record.size() ? &record[index] : nullptr;
    auto found = record.find(std::string(name));
    return found == record.end() ? nullptr : &*found;
}

Read read_text(const json* value, std::string_view name) {
    if (value == nullptr) return std::unexpected(missing(name));
    if (!value->is_string()) return std::unexpected(wrong_type(name, "a string"));
    return ordered_json(value->get<std::string>());
}

Read read_text_list(const json* value, std::string_view name) {
    if (value == nullptr) return std::unexpected(missing(name));
    if (!value->is_array()) return std::unexpected(wrong_type(name, "a sequence"));
    ordered_json list = ordered_json::array();
    for (const auto& item : *value) {
        if (!item.is_string()) return std::unexpected(wrong_type(name, "a sequence of strings"));
        list.push_back(item.get<std::string>());
    }
    return list;
}

// Integer syntax only, in the signed 32-bit range: 2.0 is refused like 3.5.
Read read_order(const json* value, std::string_view name) {
    if (value == nullptr) return std::unexpected(missing(name));
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return std::unexpected(fmt::format("invalid value for `{}`: {} is out of the 32-bit range", name, n));
        }
        return ordered_json(static_cast<std::int32_t>(n));
    }
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min()) {
            return std::unexpected(fmt::format("invalid value for `{}`: {} is out of the 32-bit range", name, n));
        }
        return ordered_json(static_cast<std::int32_t>(n));
    }
    return std::unexpected(wrong_type(name, "a 32-bit integer"));
}

Read read_phase(const json& phase) {
    constexpr std::size_t kMembers = std::size(kPhaseMembers);
    if (phase.is_array() && phase.size() != kMembers) {
        return std::unexpected(fmt::format("invalid length {}, expected {} elements for DecomposedPhase", phase.size(),
                                           kMembers));
    }
    if (!phase.is_object() && !phase.is_array()) return std::unexpected(wrong_type("phases", "a DecomposedPhase"));
    ordered_json out = ordered_json::object();
    for (std::size_t i = 0; i < kMembers; ++i) {
        const std::string_view name = kPhaseMembers[i];
        const json* value = member_of(phase, name, i);
        Read read = (name == "name" || name == "description") ? read_text(value, name)
                    : name == "phase_order"                    ? read_order(value, name)
                                                               : read_text_list(value, name);
        if (!read) return read;
        out[std::string(name)] = std::move(*read);
    }
    return out;
}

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

std::expected<ordered_json, std::string> read_decomposition(const json& result) {
    if (result.is_array() && result.size() != 1) {
        return std::unexpected(
            fmt::format("invalid length {}, expected 1 element for SpecDecomposeResponse", result.size()));
    }
    if (!result.is_object() && !result.is_array()) {
        return std::unexpected(wrong_type("result", "a SpecDecomposeResponse"));
    }
    const json* phases = member_of(result, "phases", 0);
    if (phases == nullptr) return std::unexpected(missing("phases"));
    if (!phases->is_array()) return std::unexpected(wrong_type("phases", "a sequence"));
    ordered_json list = ordered_json::array();
    for (const auto& phase : *phases) {
        auto read = read_phase(phase);
        if (!read) return std::unexpected(std::move(read.error()));
        list.push_back(std::move(*read));
    }
    ordered_json answer = ordered_json::object();
    answer["phases"] = std::move(list);
    return answer;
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

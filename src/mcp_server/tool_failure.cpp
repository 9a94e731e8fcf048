#include "mcp_server/tool_failure.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::mcp_server {
namespace {

// Longest piece of a body that is not an error record quoted back to the agent.
constexpr std::size_t kQuotedBodyChars = 300;
// Longest refusal of a route passed on to the agent.
constexpr std::size_t kRefusalChars = 600;

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kWireCodes = {{
    {"NOT_FOUND", failure_code::kNotFound},
    {"PROJECT_READ_ONLY", failure_code::kReadOnly},
    {"PROJECT_MAINTAINER_ONLY", failure_code::kMaintainerOnly},
    {"FORBIDDEN", failure_code::kForbidden},
    {"UNAUTHORIZED", failure_code::kForbidden},
    {"NOT_PERMITTED", failure_code::kForbidden},
    {"missing_project_token", failure_code::kForbidden},
    {"invalid_project_token", failure_code::kForbidden},
    {"related_project_not_linked", failure_code::kForbidden},
    {"related_project_route_not_allowed", failure_code::kForbidden},
    {"related_project_no_session_binding", failure_code::kForbidden},
    {"VALIDATION_ERROR", failure_code::kBadRequest},
}};

}  // namespace

std::string_view refusal_code(int status, std::string_view wire_code) {
    for (const auto& [wire, code] : kWireCodes) {
        if (wire == wire_code) return code;
    }
    switch (status) {
        case 404: return failure_code::kNotFound;
        case 401:
        case 403: return failure_code::kForbidden;
        // A conflict refuses the request in the project's present state (a superseded receipt, a
        // settled proposal): an ordinary refusal the agent can act on, not a fault.
        // The request itself was too large for the app (body, target, head): the caller's arguments.
        case 400:
        case 409:
        case 413:
        case 414:
        case 422:
        case 431: return failure_code::kBadRequest;
        default: return failure_code::kInternal;
    }
}

ToolFailure route_failure(const RouteAnswer& answer) {
    std::string wire_code;
    std::string message;
    if (auto body = util::json::parse(answer.body); body && body->is_object()) {
        const auto error = body->find("error");
        if (error != body->end() && error->is_object()) {
            if (auto code = error->find("code"); code != error->end() && code->is_string()) wire_code = code->get<std::string>();
            if (auto text = error->find("message"); text != error->end() && text->is_string()) message = text->get<std::string>();
        } else if (error != body->end() && error->is_string()) {
            wire_code = error->get<std::string>();
            message = wire_code;
        }
    }
    // The app's words quote at most a little of a caller's value; whatever a route says, an
    // agent's context is not the place for more than a refusal's worth of it.
    if (!message.empty()) message = util::text::truncate_chars(message, kRefusalChars);
    if (message.empty()) {
        const std::string quoted = util::text::truncate_chars(util::text::to_utf8_lossy(util::text::trim_ascii(answer.body)),
                                                              kQuotedBodyChars);
        message = quoted.empty() ? fmt::format("the Kestrune app answered HTTP {}", answer.status)
                                 : fmt::format("the Kestrune app answered HTTP {}: {}", answer.status, quoted);
    }
    return ToolFailure{std::string(refusal_code(answer.status, wire_code)), std::move(message)};
}

ToolFailure transport_failure(const AppError& error) {
    return ToolFailure{std::string(failure_code::kInternal),
                       fmt::format("the Kestrune app could not be reached: {}", error.to_string())};
}

ToolFailure argument_failure(std::string message) {
    return ToolFailure{std::string(failure_code::kBadRequest), std::move(message)};
}

namespace {

void collect_long_texts(const nlohmann::json& value, std::vector<std::string_view>& texts) {
    const auto take = [&texts](std::string_view text) {
        if (text.size() > util::text::kQuotedValueChars && util::text::count_chars(text) > util::text::kQuotedValueChars) {
            texts.push_back(text);
        }
    };
    if (value.is_string()) take(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const auto& [name, inner] : value.items()) {
            take(name);
            collect_long_texts(inner, texts);
        }
    }
    if (value.is_array()) {
        for (const auto& inner : value) collect_long_texts(inner, texts);
    }
}

// The bytes of the first `chars` characters of `text`.
std::size_t bytes_of_chars(std::string_view text, std::size_t chars) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < chars && at < text.size(); ++n) at += util::text::decode_at(text, at).length;
    return at;
}

}  // namespace

std::string cut_quoted_values(std::string message, const nlohmann::json& arguments) {
    std::vector<std::string_view> texts;
    collect_long_texts(arguments, texts);
    for (std::string_view text : texts) {
        // A quote is a run that goes past the most quoted: that many characters and one more.
        const std::string_view lead = text.substr(0, bytes_of_chars(text, util::text::kQuotedValueChars + 1));
        for (std::size_t at = message.find(lead); at != std::string::npos; at = message.find(lead, at)) {
            std::size_t run = lead.size();
            while (run < text.size() && at + run < message.size() && message[at + run] == text[run]) ++run;
            // A run that ends inside a character of the text ends before it.
            run = util::text::cut_at_char_boundary(text, run).size();
            const std::string quoted = util::text::quoted_value(std::string_view(message).substr(at, run));
            message.replace(at, run, quoted);
            at += quoted.size();
        }
    }
    return message;
}

}  // namespace kestrune::mcp_server

/*
 * Reads the HTTP header values that bear on whether and in what form a request is answered. Each
 * function works on its argument alone and reports through its return value, leaving the refusal
 * to its caller. Schemes and media types are compared in lower case.
 */
#include "mcp_server/request_checks.hpp"

#include "api/loopback_host.hpp"
#include "util/text.hpp"

namespace kestrune::mcp_server {
namespace {

// The media type of one element of a header list, lower-cased, without parameters.
std::string media_type(std::string_view element) {
    // Without a semicolon this is npos, and substr then takes the whole element.
    const std::size_t semicolon = element.find(';');
    return util::text::to_lower_ascii(util::text::trim_ascii(element.substr(0, semicolon)));
}

}  // namespace

std::optional<std::string> bearer_token(std::string_view authorization) {
    constexpr std::string_view kScheme = "bearer";
    const std::string_view value = util::text::trim_ascii(authorization);
    // A bare "Bearer" is refused here, which also keeps the index on the next check in range.
    if (value.size() <= kScheme.size() || util::text::to_lower_ascii(value.substr(0, kScheme.size())) != kScheme) {
        return std::nullopt;
    }
    // Without this, "BearerX" would pass with X as its token.
    if (value[kScheme.size()] != ' ' && value[kScheme.size()] != '\t') return std::nullopt;
    const std::string_view token = util::text::trim_ascii(value.substr(kScheme.size()));
    if (token.empty() || !api::is_visible_ascii_header(token)) return std::nullopt;
    // Trimming cleared only the ends, so a blank found here means more than one word.
    for (char c : token) {
        if (c == ' ' || c == '\t') return std::nullopt;
    }
    return std::string(token);
}

bool is_loopback_origin(std::string_view origin) {
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        // An origin of "null", or a scheme with nothing after it, matches neither and is refused.
        if (origin.size() > scheme.size() && util::text::to_lower_ascii(origin.substr(0, scheme.size())) == scheme) {
            return api::is_loopback_host(origin.substr(scheme.size()));
        }
    }
    return false;
}

AnswerForm answer_form(const std::string* accept) {
    if (accept == nullptr || util::text::trim_ascii(*accept).empty()) return AnswerForm::Json;
    bool event_stream = false;
    std::string_view rest = *accept;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string type = media_type(rest.substr(0, comma));
        if (type == "application/json" || type == "application/*" || type == "*/*") return AnswerForm::Json;
        // Only noted, because JSON later in the list still wins: "text/event-stream,
        // application/json" gives Json.
        if (type == "text/event-stream" || type == "text/*") event_stream = true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return event_stream ? AnswerForm::EventStream : AnswerForm::Unacceptable;
}

bool is_json_content_type(std::string_view content_type) { return media_type(content_type) == "application/json"; }

}  // namespace kestrune::mcp_server

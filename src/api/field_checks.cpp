/*
 * Checks text fields of requests and answers a refused one with a BadRequest that names the field.
 * Some checks only accept or refuse, so their caller keeps the text as sent; others return the
 * text to use instead, trimmed or rewritten as a JSON array. Limits count bytes, except for
 * activity text, which counts characters. The JSON checks test the size before parsing, so an
 * oversized text never reaches the parser.
 */
#include "api/field_checks.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::api {

namespace {

constexpr std::string_view kBrokenConstraints =
    "constraints is not valid JSON. Send a JSON array of strings (e.g. [\"No new dependencies\"]), a single plain "
    "string (e.g. No new dependencies), or newline-separated plain text, one constraint per line";

ApiError too_large(std::string_view name, std::size_t limit) {
    return ApiError::bad_request(fmt::format("{} exceeds maximum size of {} bytes", name, limit));
}

// One complete document of any type; a repeated key is no fault here (the value is kept as text).
std::expected<nlohmann::json, core::JsonError> parse_document(std::string_view text) {
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;
    return util::json::parse(text, options);
}

using util::text::is_separator_or_bidi;
bool is_control(char32_t c) { return util::text::is_control_char(c); }

// The first well-formed character of `text` that `refused` picks, if any.
template <typename Pred>
bool holds_char(std::string_view text, Pred refused) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = util::text::decode_at(text, pos);
        // Malformed bytes are stepped over, not refused. The loop ends only because `decode_at`
        // moves on by at least one byte for them too.
        if (decoded.valid && refused(decoded.value)) return true;
        pos += decoded.length;
    }
    return false;
}

// One message serves both causes, size and control characters, so the caller is told the whole
// rule whichever part failed.
ApiError hint_refusal(std::string_view name) {
    return ApiError::bad_request(
        fmt::format("{} must be at most {} bytes with no control characters", name, kAgentSessionHintMaxBytes));
}

}  // namespace

ApiResult<void> validate_json_field(std::string_view name, std::string_view text) {
    if (text.size() > kJsonFieldMaxBytes) return api_fail(too_large(name, kJsonFieldMaxBytes));
    // Must come before the parse, because an empty text is not a JSON document and would be
    // refused.
    if (text.empty()) return {};
    if (!parse_document(text)) return api_fail(ApiError::bad_request(fmt::format("{} is not valid JSON", name)));
    return {};
}

// Nothing is trimmed here, so a single space counts as not empty. A text of exactly the limit
// passes.
ApiResult<void> validate_short_text(std::string_view name, std::string_view text) {
    if (text.empty()) return api_fail(ApiError::bad_request(fmt::format("{} must not be empty", name)));
    if (text.size() > kShortTextMaxBytes) return api_fail(too_large(name, kShortTextMaxBytes));
    return {};
}

ApiResult<void> validate_long_text(std::string_view name, std::string_view text) {
    if (text.size() > kLongTextMaxBytes) return api_fail(too_large(name, kLongTextMaxBytes));
    return {};
}

// Turns each line that is not blank into one array element. "a\r\n\n b " gives the elements "a"
// and "b": the first line loses its CR, the second is dropped as empty and the third is trimmed.
// Text with nothing but blank lines gives an empty array.
std::string lines_as_json_array(std::string_view text) {
    util::json::Writer writer;
    writer.begin_array();
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // A final LF leaves an empty rest, which ends the loop without an extra element.
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = util::text::trim_unicode(line);
        if (!line.empty()) writer.value(line);
    }
    writer.end_array();
    return writer.take();
}

ApiResult<std::string> normalize_constraints(std::string_view text) {
    if (text.size() > kConstraintsMaxBytes) {
        return api_fail(ApiError::bad_request(
            fmt::format("constraints exceeds maximum size of {} bytes", kConstraintsMaxBytes)));
    }
    const std::string_view trimmed = util::text::trim_unicode(text);
    if (trimmed.empty()) return std::string("[]");
    if (auto document = parse_document(trimmed)) {
        // The decoded string is split, so a JSON string holding an escaped \n between two words
        // gives two constraints. Another valid document goes back exactly as sent, outer
        // whitespace included.
        if (document->is_string()) return lines_as_json_array(document->get_ref<const std::string&>());
        return std::string(text);
    }
    // Tested before the bracket check: "[api] keep stable" followed by a second line becomes two
    // constraints, while the same first line alone is refused as broken JSON. `front()` is valid
    // below because blank text has already returned.
    if (trimmed.find('\n') != std::string_view::npos) return lines_as_json_array(trimmed);
    if (trimmed.front() == '[' || trimmed.front() == '{') {
        return api_fail(ApiError::bad_request(std::string(kBrokenConstraints)));
    }
    return lines_as_json_array(trimmed);
}

// Trims first, so whitespace at the ends neither counts towards the limit nor is searched for
// control characters. A blank hint is treated like an absent one.
ApiResult<std::optional<std::string>> validate_agent_session_hint(const std::optional<std::string>& hint) {
    if (!hint) return std::optional<std::string>();
    const std::string_view trimmed = util::text::trim_unicode(*hint);
    if (trimmed.size() > kAgentSessionHintMaxBytes || holds_char(trimmed, is_control)) {
        return api_fail(hint_refusal("agent_session_hint"));
    }
    if (trimmed.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(trimmed));
}

ApiResult<void> validate_agent_chosen_text(std::string_view name, std::string_view text) {
    // The whole text is searched, not only its trimmed middle: it is stored as sent, and tab, LF
    // or NEL at an end would otherwise reach the page.
    if (util::text::trim_unicode(text).size() > kAgentSessionHintMaxBytes || holds_char(text, is_control)) {
        return api_fail(hint_refusal(name));
    }
    // Reached only once the control check has passed, so a text with both kinds of character gets
    // the first message.
    if (holds_char(text, is_separator_or_bidi)) {
        return api_fail(
            ApiError::bad_request(fmt::format("{} must not contain line-separator or bidi characters", name)));
    }
    return {};
}

ApiResult<std::optional<std::string>> validate_activity_text(std::string_view name,
                                                             const std::optional<std::string>& text,
                                                             std::size_t max_chars) {
    if (!text) return std::optional<std::string>();
    const std::string_view trimmed = util::text::trim_unicode(*text);
    // Characters are counted, not bytes: "é" counts as one though it takes two bytes in UTF-8. A
    // text that is both too long and unprintable is reported as too long.
    if (util::text::count_chars(trimmed) > max_chars) {
        return api_fail(ApiError::bad_request(fmt::format("{} exceeds {} characters", name, max_chars)));
    }
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const auto decoded = util::text::decode_at(trimmed, pos);
        // An LF or tab between words is refused here, while one at either end was already trimmed
        // away.
        if (decoded.valid && is_control(decoded.value)) {
            return api_fail(ApiError::bad_request(fmt::format("{} must be printable", name)));
        }
        pos += decoded.length;
    }
    if (trimmed.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(trimmed));
}

}  // namespace kestrune::api

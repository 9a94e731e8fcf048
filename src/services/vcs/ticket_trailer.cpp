/*
 * Splits a message at line feeds and tests each line by itself, wherever it stands in the message.
 * A line is consumed from the left as key, colon and value, and what is left may hold only blanks
 * and one carriage return. The parsing works on views into the message; accepted values are copied
 * into the result.
 */
#include "services/vcs/ticket_trailer.hpp"

#include <optional>

#include "util/text.hpp"

namespace kestrune::services::vcs {

namespace {

// Lower case, because it is compared with the lowered start of the line.
constexpr std::string_view kTrailerKey = "kestrune-ticket";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

// The value of one line (without its line feed) when it is a trailer line.
std::optional<std::string_view> trailer_value(std::string_view line) {
    line = skip_blanks(line);
    if (line.size() < kTrailerKey.size() || util::text::to_lower_ascii(line.substr(0, kTrailerKey.size())) != kTrailerKey) {
        return std::nullopt;
    }
    line = skip_blanks(line.substr(kTrailerKey.size()));
    if (line.empty() || line.front() != ':') return std::nullopt;
    line = skip_blanks(line.substr(1));
    // The value runs to the first white-space character (any Unicode white space).
    std::size_t end = 0;
    while (end < line.size()) {
        const auto decoded = util::text::decode_at(line, end);
        // Bytes that do not decode stay part of the value.
        if (decoded.valid && util::text::is_unicode_space(decoded.value)) break;
        end += decoded.length;
    }
    if (end == 0) return std::nullopt;
    std::string_view rest = skip_blanks(line.substr(end));
    if (!rest.empty() && rest.front() == '\r') rest.remove_prefix(1);
    // "Kestrune-Ticket: T 1" ends the value at "T" and leaves "1" here, so the whole line is
    // rejected.
    if (!rest.empty()) return std::nullopt;
    return line.substr(0, end);
}

}  // namespace

std::vector<std::string> ticket_trailer_values(std::string_view message) {
    std::vector<std::string> values;
    std::size_t pos = 0;
    while (pos <= message.size()) {
        const std::size_t end = std::min(message.find('\n', pos), message.size());
        if (auto value = trailer_value(message.substr(pos, end - pos))) values.emplace_back(*value);
        pos = end + 1;
    }
    return values;
}

}  // namespace kestrune::services::vcs

#include "services/receipt/clause_split.hpp"

#include <optional>

#include "util/text.hpp"
#include "util/unicode_class.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::size_t kGroupDigits = 3;

// The decimal digit at `pos` and its length in bytes; none for anything else (or invalid UTF-8).
std::optional<std::size_t> digit_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return std::nullopt;
    const auto decoded = util::text::decode_at(text, pos);
    if (!decoded.valid || !util::is_decimal_digit(decoded.value)) return std::nullopt;
    return decoded.length;
}

// A word character for the boundary after the three digits: letter, digit or underscore.
bool word_char_at(std::string_view text, std::size_t pos) {
    const auto decoded = util::text::decode_at(text, pos);
    return decoded.valid && (decoded.value == '_' || util::is_alphanumeric(decoded.value));
}

struct SeparatorMatch {
    std::size_t lead_digit_end;  // the comma's position
    std::size_t end;             // just past the third digit after it
};

// The separator match whose lead digit starts at `pos`, if any.
std::optional<SeparatorMatch> separator_at(std::string_view text, std::size_t pos) {
    const auto lead = digit_at(text, pos);
    if (!lead) return std::nullopt;
    const std::size_t comma = pos + *lead;
    if (comma >= text.size() || text[comma] != ',') return std::nullopt;
    std::size_t end = comma + 1;
    for (std::size_t i = 0; i < kGroupDigits; ++i) {
        const auto digit = digit_at(text, end);
        if (!digit) return std::nullopt;
        end += *digit;
    }
    if (end < text.size() && word_char_at(text, end)) return std::nullopt;
    return SeparatorMatch{comma, end};
}

bool is_clause_end(char c) { return c == '.' || c == ';' || c == ',' || c == '\n'; }

}  // namespace

std::string without_thousands_separators(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (const auto match = separator_at(text, pos)) {
            out.append(text.substr(pos, match->lead_digit_end - pos));
            out.append(text.substr(match->lead_digit_end + 1, match->end - match->lead_digit_end - 1));
            pos = match->end;
            continue;
        }
        // Step one whole character, so a match never starts inside a multi-byte one.
        const auto decoded = util::text::decode_at(text, pos);
        const std::size_t step = decoded.length == 0 ? 1 : decoded.length;
        out.append(text.substr(pos, step));
        pos += step;
    }
    return out;
}

std::vector<std::string> split_into_clauses(std::string_view text) {
    const std::string joined = without_thousands_separators(text);
    std::vector<std::string> clauses;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= joined.size(); ++i) {
        if (i == joined.size() || is_clause_end(joined[i])) {
            clauses.push_back(joined.substr(start, i - start));
            start = i + 1;
        }
    }
    return clauses;
}

}  // namespace kestrune::services::receipt

/*
 * Text is cut into lines, each line is cut again at its numbered items if it has at least two, and
 * `append_piece` cleans each part and drops the empty ones. `inline_markers` only reports byte
 * offsets; the markers themselves stay in the pieces and are removed later by `strip_marker`.
 * Offsets and views refer to the caller's text until a piece is copied into the result.
 */
#include "services/receipt/criteria_lines.hpp"

#include "util/regex.hpp"
#include "util/text.hpp"

namespace kestrune::services::receipt {

namespace {

namespace text = util::text;

// One leading marker: a bullet, a number with "." or ")", or a check box. With UCP, \s is Unicode
// White_Space and \d any decimal digit (U+00A0, Arabic-Indic digits).
constexpr std::string_view kMarkerPattern = R"(^\s*(?:[-*•]|\d+[.)]|\[[ xX]\])\s*)";

// Compiled once, on the first call, and kept for the life of the process. If compiling fails the
// result is null, and `strip_marker` then returns its input unchanged, so criteria keep their
// markers instead of being lost.
const util::Regex* marker_pattern() {
    static const auto compiled = util::Regex::compile(kMarkerPattern);
    return compiled ? &*compiled : nullptr;
}

std::string_view strip_marker(std::string_view piece) {
    const util::Regex* pattern = marker_pattern();
    if (!pattern) return piece;
    const auto [status, span] = pattern->first_match(piece);
    if (status != util::SearchStatus::Found) return piece;
    // The pattern is anchored at the start, so cutting at the end of the match removes the marker
    // and the white space around it, nothing else.
    return piece.substr(span.end);
}

// ASCII digits then exactly one "." or ")", nothing else.
bool is_inline_marker(std::string_view word) {
    // Two characters are the least, a digit and its closing sign. "12)" passes; "1.2." fails at
    // the inner dot.
    if (word.size() < 2) return false;
    const char last = word.back();
    if (last != '.' && last != ')') return false;
    for (std::size_t i = 0; i + 1 < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
    }
    return true;
}

// `length` is set whether or not a space was found, since both scan loops advance by it. Bytes
// that don't decode count as part of a word.
bool space_at(std::string_view line, std::size_t pos, std::size_t* length) {
    const auto decoded = text::decode_at(line, pos);
    *length = decoded.length;
    return decoded.valid && text::is_unicode_space(decoded.value);
}

// Where the marker words of the line start; a word followed by the line's end is never one.
std::vector<std::size_t> inline_markers(std::string_view line) {
    std::vector<std::size_t> starts;
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t length = 0;
        if (space_at(line, pos, &length)) {
            pos += length;
            continue;
        }
        const std::size_t word_start = pos;
        while (pos < line.size() && !space_at(line, pos, &length)) pos += length;
        // A number that ends the line has no item after it, so "see step 3." gives no marker.
        const bool space_follows = pos < line.size();
        if (space_follows && is_inline_marker(line.substr(word_start, pos - word_start))) starts.push_back(word_start);
    }
    return starts;
}

void append_piece(std::vector<std::string>& out, std::string_view piece) {
    std::string_view kept = text::trim_unicode(piece);
    // Two passes remove a pair of markers: "- [ ] Save works" loses the bullet, then the check
    // box. A third one stays: "- 1. [ ] x" becomes "[ ] x".
    kept = strip_marker(kept);
    kept = strip_marker(kept);
    kept = text::trim_unicode(kept);
    if (!kept.empty()) out.emplace_back(kept);
}

}  // namespace

std::vector<std::string> parse_acceptance_criteria(std::string_view criteria) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < criteria.size()) {
        std::size_t end = criteria.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = criteria.size();
        std::string_view line = criteria.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::trim_unicode(line);
        const auto markers = inline_markers(line);
        // A single number may be plain prose, so the line stays whole; a marker at its very start
        // is still stripped.
        if (markers.size() < 2) {
            append_piece(out, line);
        } else {
            // Words before the first number become a criterion of their own. "Do: 1. a 2. b" has
            // markers at 4 and 9 and gives "Do:", "a" and "b"; with nothing in front, the empty
            // piece is dropped.
            append_piece(out, line.substr(0, markers.front()));
            for (std::size_t i = 0; i < markers.size(); ++i) {
                const std::size_t to = i + 1 < markers.size() ? markers[i + 1] : line.size();
                append_piece(out, line.substr(markers[i], to - markers[i]));
            }
        }
        // On the last line `end` is the text's size, so this steps past it and ends the loop. A
        // final newline adds no further line.
        start = end + 1;
    }
    return out;
}

}  // namespace kestrune::services::receipt

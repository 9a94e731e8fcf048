/*
 * Answers questions about text that is already lexed: which literal opens at an offset, which line
 * an offset is on, and where inline module bodies lie. The first two binary-search tables that
 * must stay sorted. Module bodies are searched for in the blanked code, whose offsets equal those
 * of the source.
 */
#include "context_engine/topology/lexers.hpp"

#include <algorithm>

#include "context_engine/topology/brackets.hpp"
#include "context_engine/topology/cached_regex.hpp"

namespace kestrune::context_engine::topology {

const LiteralSpan* LexedSource::literal_at(std::size_t open) const {
    const auto it = std::lower_bound(literals.begin(), literals.end(), open,
                                     [](const LiteralSpan& span, std::size_t at) { return span.open < at; });
    // The search lands on the first span at or after `open`, so an offset between two literals
    // needs this equality check.
    return it != literals.end() && it->open == open ? &*it : nullptr;
}

std::size_t LexedSource::line_of(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(line_starts.begin(), line_starts.end(), offset) - line_starts.begin());
}

std::optional<std::string_view> literal_content(const LexedSource& lexed, std::size_t open) {
    const LiteralSpan* span = lexed.literal_at(open);
    if (span == nullptr) return std::nullopt;
    return lexed.source.substr(span->content_start, span->content_end - span->content_start);
}

std::vector<NamedSpan> inline_mod_spans(const LexedSource& lexed, bool* gave_up) {
    const util::Regex& mod = cached_regex<R"(\bmod\s+(?:r#)?([A-Za-z_][A-Za-z0-9_]*)\s*([;{]))", 16>();
    const std::string_view code = lexed.code;
    std::vector<NamedSpan> spans;
    // Matching every block's closer by its own scan would cost a file of nested blocks the square
    // of its length; one pass over the brackets answers them all.
    std::optional<BracketPairs> brackets;
    util::RegexMatches matches(mod, code);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const auto name = matches.group(1);
        const auto opener = matches.group(2);
        // `mod name;` matches too but has no body here.
        if (code[opener->begin] != '{') continue;
        if (!brackets) brackets = match_bracket_pairs(code);
        const std::size_t end = brackets->closer_of(opener->begin);
        spans.push_back({std::string(code.substr(name->begin, name->end - name->begin)), opener->begin, end});
    }
    // Never reset to false here, so the caller initializes it.
    if (status == util::SearchStatus::GaveUp && gave_up != nullptr) *gave_up = true;
    return spans;
}

}  // namespace kestrune::context_engine::topology

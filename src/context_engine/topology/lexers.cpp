#include "context_engine/topology/lexers.hpp"

#include <algorithm>

#include "context_engine/topology/cached_regex.hpp"

namespace kestrune::context_engine::topology {

const LiteralSpan* LexedSource::literal_at(std::size_t open) const {
    const auto it = std::lower_bound(literals.begin(), literals.end(), open,
                                     [](const LiteralSpan& span, std::size_t at) { return span.open < at; });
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

namespace {

// For every opening bracket of `code`, the offset of its closer, found in one pass: any of ( [ {
// opens and any of ) ] } closes, the kinds not told apart; an opener never closed maps to the
// text length. A closer with nothing open belongs to no opener.
std::vector<std::size_t> closers_by_opener(std::string_view code, std::vector<std::size_t>& openers) {
    std::vector<std::size_t> closers;
    std::vector<std::size_t> open;  // indexes into `openers` still waiting for a closer
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{') {
            open.push_back(openers.size());
            openers.push_back(i);
            closers.push_back(code.size());
        } else if ((c == ')' || c == ']' || c == '}') && !open.empty()) {
            closers[open.back()] = i;
            open.pop_back();
        }
    }
    return closers;
}

}  // namespace

std::vector<NamedSpan> inline_mod_spans(const LexedSource& lexed, bool* gave_up) {
    const util::Regex& mod = cached_regex<R"(\bmod\s+(?:r#)?([A-Za-z_][A-Za-z0-9_]*)\s*([;{]))", 16>();
    const std::string_view code = lexed.code;
    std::vector<NamedSpan> spans;
    // Matching every block's closer by its own scan would cost a file of nested blocks the square
    // of its length; one pass over the brackets answers them all.
    std::vector<std::size_t> openers;
    std::vector<std::size_t> closers;
    bool brackets_matched = false;
    util::RegexMatches matches(mod, code);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const auto name = matches.group(1);
        const auto opener = matches.group(2);
        if (code[opener->begin] != '{') continue;
        if (!brackets_matched) {
            closers = closers_by_opener(code, openers);
            brackets_matched = true;
        }
        const auto at = std::lower_bound(openers.begin(), openers.end(), opener->begin);
        const std::size_t end = closers[static_cast<std::size_t>(at - openers.begin())];
        spans.push_back({std::string(code.substr(name->begin, name->end - name->begin)), opener->begin, end});
    }
    if (status == util::SearchStatus::GaveUp && gave_up != nullptr) *gave_up = true;
    return spans;
}

std::vector<std::string> enclosing_span_names(const std::vector<NamedSpan>& spans, std::size_t offset) {
    std::vector<std::string> names;
    for (const NamedSpan& span : spans) {
        if (span.start < offset && offset < span.end) names.push_back(span.name);
    }
    return names;
}

}  // namespace kestrune::context_engine::topology

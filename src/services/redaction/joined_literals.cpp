#include "services/redaction/joined_literals.hpp"

namespace kestrune::services::redaction {

namespace {

// Line breaks a join may cross: a chain continued over lines puts one between two pieces, a blank
// line at most beside it.
constexpr int kLineBreaksInAJoin = 2;

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_prefix_letter(char c) {
    return c == 'r' || c == 'R' || c == 'b' || c == 'B' || c == 'f' || c == 'F' || c == 'u' || c == 'U';
}

// A literal of the text: its value from after the opening quote to the closing one.
struct Literal {
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
};

// A quote at `at` opens a literal unless it stands inside a word (an apostrophe: "don't"); a
// string prefix (`f"`, `rb'`) is no word.
bool opens_literal(std::string_view text, std::size_t at) {
    std::size_t word = at;
    while (word > 0 && is_word_char(text[word - 1])) --word;
    if (word == at) return true;
    if (at - word > 2) return false;
    for (std::size_t i = word; i < at; ++i) {
        if (!is_prefix_letter(text[i])) return false;
    }
    return true;
}

// The literal opening at `at`, closed on the same line (an escaped character is skipped).
std::optional<Literal> literal_at(std::string_view text, std::size_t at) {
    const char quote = text[at];
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') return std::nullopt;
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == quote) return Literal{at + 1, i};
    }
    return std::nullopt;
}

// Where the next piece's opening quote stands when a join follows a literal closing before `at`:
// blanks and at most a few line breaks, at most one "+", then a string prefix and a quote.
std::optional<std::size_t> joined_quote(std::string_view text, std::size_t at) {
    int line_breaks = 0;
    bool plus = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\r') continue;
        if (c == '\n') {
            if (++line_breaks > kLineBreaksInAJoin) return std::nullopt;
            continue;
        }
        if (c == '+' && !plus) {
            plus = true;
            continue;
        }
        break;
    }
    std::size_t quote = at;
    while (quote < text.size() && quote - at < 2 && is_prefix_letter(text[quote])) ++quote;
    if (quote >= text.size() || !is_quote(text[quote])) return std::nullopt;
    return quote;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A literal that a ":" or a "=" (not "==") follows on its line names a member (a JSON, YAML or
// TOML key, a dictionary's or an object's): it starts a member of its own and is no piece of the
// string before it. Joined anyway, the next line's key would be taken with the value that ends the
// line before, and the value it names, no longer after a key, would be kept.
bool is_member_key(std::string_view text, const Literal& literal) {
    std::size_t at = literal.value_end + 1;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size()) return false;
    if (text[at] == ':') return true;
    return text[at] == '=' && (at + 1 >= text.size() || text[at + 1] != '=');
}

// The "(" that opens right before `quote`, blanks and line breaks aside.
std::optional<std::size_t> enclosing_paren_before(std::string_view text, std::size_t quote) {
    std::size_t at = quote;
    while (at > 0 && is_space(text[at - 1])) --at;
    if (at == 0 || text[at - 1] != '(') return std::nullopt;
    return at - 1;
}

// The ")" that closes right from `after` on, blanks and line breaks aside.
std::optional<std::size_t> enclosing_paren_after(std::string_view text, std::size_t after) {
    std::size_t at = after;
    while (at < text.size() && is_space(text[at])) ++at;
    if (at >= text.size() || text[at] != ')') return std::nullopt;
    return at;
}

}  // namespace

std::optional<JoinedView> joined_literals_view(std::string_view text) {
    JoinedView view;
    std::size_t copied = 0;
    const auto copy_to = [&](std::size_t end) {
        for (; copied < end; ++copied) {
            view.text.push_back(text[copied]);
            view.from.push_back(copied);
        }
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!is_quote(text[at]) || !opens_literal(text, at)) continue;
        const std::optional<Literal> first = literal_at(text, at);
        if (!first) continue;
        std::vector<Literal> chain{*first};
        for (;;) {
            const std::optional<std::size_t> quote = joined_quote(text, chain.back().value_end + 1);
            if (!quote) break;
            const std::optional<Literal> next = literal_at(text, *quote);
            if (!next || is_member_key(text, *next)) break;
            chain.push_back(*next);
        }
        at = chain.back().value_end;
        if (chain.size() < 2) continue;
        // A chain in parentheses of its own (`password = ("abc"⏎    "def")`) reads as the literal
        // alone, as the value it is.
        const std::size_t open = chain.front().value_begin - 1;
        const std::optional<std::size_t> left = enclosing_paren_before(text, open);
        const std::optional<std::size_t> right = enclosing_paren_after(text, chain.back().value_end + 1);
        copy_to(left && right ? *left : open);
        copied = open;
        copy_to(chain.front().value_begin);
        const std::size_t begin = view.text.size();
        for (const Literal& piece : chain) {
            copied = piece.value_begin;
            copy_to(piece.value_end);
        }
        view.values.emplace_back(begin, view.text.size());
        copy_to(chain.back().value_end + 1);
        if (left && right) {
            copied = *right + 1;
            at = *right;
        }
    }
    if (view.values.empty()) return std::nullopt;
    copy_to(text.size());
    return view;
}

}  // namespace kestrune::services::redaction

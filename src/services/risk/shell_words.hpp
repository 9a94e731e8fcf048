// Two readings of one shell command unit that every risk check builds on, both one pass over the
// characters and neither a shell:
// - `shell_text_view`: the text without its comments and, on request, with every quoted string
//   replaced by one space, so that checks see only the operators and redirections that act;
// - `shell_words`: the words after quote and escape removal, each marked when it held a quote and
//   when it has the shape of a NAME=value assignment.
// Nothing is expanded (variables, globs, substitutions), and malformed quoting is read as far as
// it goes. Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace kestrune::services::risk {

struct ShellWord {
    std::string text;
    bool quoted = false;             // held an opening quote, also an empty word such as ''
    bool assignment_shaped = false;  // an '=' outside quotes with no quote or escape before the first one
    bool operator==(const ShellWord&) const = default;
};

std::string shell_text_view(std::string_view text, bool drop_quotes);
std::vector<ShellWord> shell_words(std::string_view text);

// Characters that end a word for both readings: the Unicode white-space characters.
inline bool is_shell_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return util::text::is_unicode_space(c);
}

// ASCII graphic characters with no meaning outside quotes to any reading here (not a quote,
// backslash, '#' or operator character): scanners copy or skip runs of them whole.
inline bool is_plain_shell_byte(char c) {
    if (c < 0x21 || c > 0x7E) return false;
    switch (c) {
    case '"': case '\'': case '\\': case '#': case '&': case '(': case ')': case ';': case '<': case '>': case '|':
        return false;
    default:
        return true;
    }
}

// After these a '#' begins a comment: white space and the operator characters.
inline bool starts_shell_word_after(char32_t c) {
    return is_shell_space(c) || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}

}  // namespace kestrune::services::risk

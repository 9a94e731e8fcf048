/*
 * Reads one piece of shell text from left to right in a single pass, either copying it without its
 * comments or splitting it into unquoted words. Both readings carry a quote state from one loop
 * turn to the next and share the rules for escapes and for where a quoted run stops. Runs of plain
 * bytes are taken whole; what stops a run is decoded one character at a time. Only the copying
 * reading knows comments: the splitting one takes '#' and operators as ordinary letters, so a
 * comment left in its input comes out as words.
 */
#include "services/risk/shell_words.hpp"

#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::risk {

namespace {

using util::text::char_at;

enum class Quote { None, Single, Double };

// What a backslash may escape outside quotes (the 24 characters a shell gives a meaning to).
bool escapable(char32_t c) {
    switch (c) {
    case '"': case '\'': case '\\': case '$': case '`': case ';': case '&': case '|': case '<': case '>':
    case '(': case ')': case '#': case '*': case '?': case '[': case ']': case '{': case '}': case '!':
    case '~': case ' ': case '\t': case '\n':
        return true;
    default:
        return false;
    }
}

// Smaller than the set outside quotes: in "a\*b" the backslash is plain text, while in "a\$b" it
// is an escape.
bool escapable_in_double_quotes(char32_t c) { return c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n'; }

// The end of the run of bytes from `i` that `plain` accepts.
template <typename Plain>
std::size_t run_end(std::string_view text, std::size_t i, Plain plain) {
    while (i < text.size() && plain(text[i])) ++i;
    return i;
}

// In a word '#' and the operator characters are ordinary: only quotes, backslashes and white
// space end a plain run there.
bool is_plain_word_byte(char c) { return is_plain_shell_byte(c) || c == '#' || c == '&' || c == '(' || c == ')' || c == ';' || c == '<' || c == '>' || c == '|'; }

// Where the quoted run from `i` stops: at the closing quote or, in double quotes, a backslash.
std::size_t quoted_run_end(std::string_view text, std::size_t i, Quote quote) {
    // Single quotes know no escapes, so a backslash is passed over there. An unclosed quote gives
    // the end of the text, which both readings check before they decode a character.
    const std::size_t end = util::text::find_any_byte(text, quote == Quote::Double ? std::string_view("\"\\") : std::string_view("'"), i);
    return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

std::string shell_text_view(std::string_view text, bool drop_quotes) {
    std::string out;
    out.reserve(text.size());
    Quote quote = Quote::None;
    bool comment = false, word_start = true;
    for (std::size_t i = 0; i < text.size();) {
        if (!comment && quote != Quote::None) {
            const std::size_t end = quoted_run_end(text, i, quote);
            if (!drop_quotes) out.append(text, i, end - i);
            i = end;
            // The quote never closed: no character is left to decode, and `quote` stays set for
            // the test after the loop.
            if (i >= text.size()) break;
        } else if (!comment && is_plain_shell_byte(text[i])) {
            const std::size_t end = run_end(text, i, is_plain_shell_byte);
            out.append(text, i, end - i);
            word_start = false;
            i = end;
            continue;
        }
        const auto ch = char_at(text, i);
        i += ch.length;
        if (comment) {
            if (ch.value == '\n') {
                // The newline that ends a comment is kept, so the next line does not join the one
                // before, and a '#' at its start opens a comment again.
                out += '\n';
                comment = false;
                word_start = true;
            }
            continue;
        }
        if (quote != Quote::None) {
            const char closing = quote == Quote::Double ? '"' : '\'';
            if (ch.value == static_cast<char32_t>(closing)) {
                // One space stands for the whole string, an empty one too: `rm "a b" >f` gives
                // `rm`, three spaces and `>f`.
                out += drop_quotes ? ' ' : closing;
                quote = Quote::None;
            } else if (quote == Quote::Double && ch.value == '\\' && i < text.size() &&
                       escapable_in_double_quotes(char_at(text, i).value)) {
                const auto next = char_at(text, i);
                // Whether copied or dropped, the escaped character is consumed with its backslash,
                // so \" does not end the string.
                if (!drop_quotes) {
                    out += '\\';
                    out.append(text, i, next.length);
                }
                i += next.length;
            } else if (!drop_quotes) {
                util::text::append_char(out, text, i - ch.length, ch.length);
            }
            continue;
        }
        if (ch.value == '"' || ch.value == '\'') {
            quote = ch.value == '"' ? Quote::Double : Quote::Single;
            if (!drop_quotes) out += static_cast<char>(ch.value);
            // The space for a dropped string exists only in the output: in `"a"#b` the '#' still
            // sits inside a word and opens no comment.
            word_start = false;
        } else if (ch.value == '\\') {
            // Kept in both modes, so a reader of the result can still tell `\;` from an operator.
            // Taking the next character along keeps \" from opening a string.
            out += '\\';
            if (i < text.size() && escapable(char_at(text, i).value)) {
                const auto next = char_at(text, i);
                out.append(text, i, next.length);
                i += next.length;
            }
            word_start = false;
        } else if (ch.value == '#' && word_start) {
            comment = true;
        } else {
            util::text::append_char(out, text, i - ch.length, ch.length);
            word_start = starts_shell_word_after(ch.value);
        }
    }
    // An unclosed string never reached the branch that writes its space, so it is added here.
    if (drop_quotes && quote != Quote::None) out += ' ';
    return out;
}

std::vector<ShellWord> shell_words(std::string_view text) {
    std::vector<ShellWord> words;
    Quote quote = Quote::None;
    ShellWord word;
    // `started` tells an empty word from no word; `guarded` notes a quote or escape met before the
    // first unquoted '='. So `A="b c"` is assignment shaped with the text `A=b c`, while `"A"=b`
    // is not, nor is `"A=b"`, which has no unquoted '='.
    bool started = false, equals_seen = false, guarded = false;
    const auto finish = [&] {
        word.assignment_shaped = equals_seen && !guarded;
        words.push_back(std::move(word));
        // Moving leaves the flags as they were, so without this reset `quoted` would carry over to
        // the next word.
        word = {};
        started = equals_seen = guarded = false;
    };
    for (std::size_t i = 0; i < text.size();) {
        if (quote != Quote::None) {
            const std::size_t end = quoted_run_end(text, i, quote);
            word.text.append(text, i, end - i);
            i = end;
            if (i >= text.size()) break;
        } else if (is_plain_word_byte(text[i])) {
            const std::size_t end = run_end(text, i, is_plain_word_byte);
            const std::string_view run = text.substr(i, end - i);
            word.text += run;
            started = true;
            if (run.find('=') != std::string_view::npos) equals_seen = true;
            i = end;
            continue;
        }
        const auto ch = char_at(text, i);
        i += ch.length;
        if (quote != Quote::None) {
            const char32_t closing = quote == Quote::Double ? U'"' : U'\'';
            if (ch.value == closing) {
                quote = Quote::None;
            } else if (quote == Quote::Double && ch.value == '\\' && i < text.size() &&
                       escapable_in_double_quotes(char_at(text, i).value)) {
                const auto next = char_at(text, i);
                word.text.append(text, i, next.length);
                i += next.length;
            } else {
                util::text::append_char(word.text, text, i - ch.length, ch.length);
            }
            continue;
        }
        if (ch.value == '"' || ch.value == '\'') {
            quote = ch.value == '"' ? Quote::Double : Quote::Single;
            // Set at the opening quote, so '' yields an empty word, and a'b'c stays one word
            // because only unquoted white space ends it.
            started = word.quoted = true;
            if (!equals_seen) guarded = true;
        } else if (ch.value == '\\') {
            if (i < text.size() && escapable(char_at(text, i).value)) {
                const auto next = char_at(text, i);
                word.text.append(text, i, next.length);
                i += next.length;
                if (!equals_seen) guarded = true;
            } else {
                // Before an ordinary character the backslash is text: `C:\temp` comes out
                // unchanged, and `guarded` is left alone.
                word.text += '\\';
            }
            started = true;
        } else if (is_shell_space(ch.value)) {
            if (started) finish();
        } else {
            util::text::append_char(word.text, text, i - ch.length, ch.length);
            started = true;
            if (ch.value == '=') equals_seen = true;
        }
    }
    if (started) finish();
    return words;
}

}  // namespace kestrune::services::risk

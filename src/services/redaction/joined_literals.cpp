#include "services/redaction/joined_literals.hpp"

#include <algorithm>

#include "util/text.hpp"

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
bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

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


// One byte of a built string's value, and the stretch of the text that spells it.
struct SpeltByte {
    char value;
    std::size_t from;
    std::size_t to;
};

// An expression of the text that builds one string of literals alone, from `begin` to `end`.
struct BuiltString {
    std::size_t begin = 0;
    std::size_t end = 0;
    char quote = '"';
    std::vector<SpeltByte> value;
    // The view's opening quote stands for nothing of the text (a value on the line after its key:
    // a marker over the value keeps the line break and the indentation before it).
    bool quote_at_value = false;
    // A plain value, read without quotes, so that the rules judge it as they judge a bare value.
    bool bare = false;
};

void append_spelt(std::vector<SpeltByte>& value, std::string_view text, const Literal& literal) {
    for (std::size_t i = literal.value_begin; i < literal.value_end; ++i) value.push_back({text[i], i, i + 1});
}

std::size_t skip_blanks(std::string_view text, std::size_t at, bool line_breaks) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || (line_breaks && is_space(text[at])))) ++at;
    return at;
}

// A plain literal (a string prefix other than an f-string's allowed) opening at `at`.
std::optional<Literal> plain_literal_at(std::string_view text, std::size_t at) {
    std::size_t quote = at;
    while (quote < text.size() && quote - at < 2 && is_prefix_letter(text[quote]) && text[quote] != 'f' &&
           text[quote] != 'F') {
        ++quote;
    }
    if (quote >= text.size() || !is_quote(text[quote]) || text[quote] == '`') return std::nullopt;
    return literal_at(text, quote);
}

// Literals apart by commas up to `close` (blanks, line breaks and a last comma allowed), and where
// the text goes on after `close`.
std::optional<std::pair<std::vector<Literal>, std::size_t>> literal_list(std::string_view text, std::size_t at, char close) {
    std::vector<Literal> items;
    for (;;) {
        at = skip_blanks(text, at, true);
        if (at < text.size() && text[at] == close) return std::make_pair(std::move(items), at + 1);
        if (!items.empty()) {
            if (at >= text.size() || text[at] != ',') return std::nullopt;
            at = skip_blanks(text, at + 1, true);
            if (at < text.size() && text[at] == close) return std::make_pair(std::move(items), at + 1);
        }
        const std::optional<Literal> item = at < text.size() ? plain_literal_at(text, at) : std::nullopt;
        if (!item) return std::nullopt;
        items.push_back(*item);
        at = item->value_end + 1;
    }
}

// `sep.join([…])` or `sep.join((…))` of literals: the pieces with the separator between them.
std::optional<BuiltString> joined_with(std::string_view text, std::size_t begin, const Literal& separator) {
    constexpr std::string_view kJoin = ".join(";
    std::size_t at = separator.value_end + 1;
    if (!text.substr(at).starts_with(kJoin)) return std::nullopt;
    at = skip_blanks(text, at + kJoin.size(), true);
    if (at >= text.size() || (text[at] != '[' && text[at] != '(')) return std::nullopt;
    auto list = literal_list(text, at + 1, text[at] == '[' ? ']' : ')');
    if (!list || list->first.empty()) return std::nullopt;
    const std::size_t close = skip_blanks(text, list->second, true);
    if (close >= text.size() || text[close] != ')') return std::nullopt;
    BuiltString built{begin, close + 1, text[separator.value_begin - 1], {}};
    for (std::size_t i = 0; i < list->first.size(); ++i) {
        if (i > 0) append_spelt(built.value, text, separator);
        append_spelt(built.value, text, list->first[i]);
    }
    return built;
}

// The arguments of a format: a literal list in parentheses or, after "%", one literal.
std::optional<std::pair<std::vector<Literal>, std::size_t>> format_arguments(std::string_view text, std::size_t at,
                                                                             bool single) {
    if (at < text.size() && text[at] == '(') return literal_list(text, at + 1, ')');
    if (!single || at >= text.size()) return std::nullopt;
    const std::optional<Literal> one = plain_literal_at(text, at);
    if (!one) return std::nullopt;
    return std::make_pair(std::vector<Literal>{*one}, one->value_end + 1);
}

// `"%s%s" % (…)` and `"{}{}".format(…)` of literals: the format's text with each placeholder
// filled by its argument. Any other directive or field (a name, a width) is no constant.
std::optional<BuiltString> formatted(std::string_view text, std::size_t begin, const Literal& format) {
    std::size_t at = skip_blanks(text, format.value_end + 1, false);
    bool percent = false;
    constexpr std::string_view kFormat = ".format(";
    if (text.substr(format.value_end + 1).starts_with(kFormat)) {
        at = format.value_end + kFormat.size();
    } else if (at < text.size() && text[at] == '%' && (at + 1 >= text.size() || text[at + 1] != '=')) {
        percent = true;
        at = skip_blanks(text, at + 1, false);
    } else {
        return std::nullopt;
    }
    auto arguments = format_arguments(text, at, percent);
    if (!arguments) return std::nullopt;
    const std::size_t end = arguments->second;
    const std::vector<Literal>& args = arguments->first;
    BuiltString built{begin, end, text[format.value_begin - 1], {}};
    std::size_t next = 0;
    for (std::size_t i = format.value_begin; i < format.value_end; ++i) {
        const char c = text[i];
        const char after = i + 1 < format.value_end ? text[i + 1] : '\0';
        if (percent && c == '%') {
            if (after == '%') {
                built.value.push_back({'%', i, i + 2});
            } else if (after == 's' && next < args.size()) {
                append_spelt(built.value, text, args[next++]);
            } else {
                return std::nullopt;
            }
            ++i;
        } else if (!percent && (c == '{' || c == '}')) {
            if (after == c) {
                built.value.push_back({c, i, i + 2});
                ++i;
                continue;
            }
            if (c == '}') return std::nullopt;
            std::size_t close = i + 1;
            while (close < format.value_end && text[close] >= '0' && text[close] <= '9') ++close;
            if (close >= format.value_end || text[close] != '}') return std::nullopt;
            std::size_t index = next++;
            if (close > i + 1) index = static_cast<std::size_t>(std::stoul(std::string(text.substr(i + 1, close - i - 1))));
            if (index >= args.size()) return std::nullopt;
            append_spelt(built.value, text, args[index]);
            i = close;
        } else {
            built.value.push_back({c, i, i + 1});
        }
    }
    if (next != args.size() && percent) return std::nullopt;
    return built;
}

// An f-string (`f"a{'b'}"`) or a template literal (`` `a${'b'}` ``) whose every field is a
// literal: its text with the fields filled. A field holding anything else (a variable) is code.
std::optional<BuiltString> filled_template(std::string_view text, std::size_t at) {
    std::size_t quote = at;
    if (text[at] != '`') {
        if (at > 0 && is_word_char(text[at - 1])) return std::nullopt;
        bool f_string = false;
        while (quote < text.size() && quote - at < 2 && is_prefix_letter(text[quote])) {
            f_string = f_string || text[quote] == 'f' || text[quote] == 'F';
            ++quote;
        }
        if (!f_string || quote >= text.size() || (text[quote] != '"' && text[quote] != '\'')) return std::nullopt;
    } else if (!opens_literal(text, at)) {
        return std::nullopt;
    }
    const std::optional<Literal> outer = literal_at(text, quote);
    if (!outer) return std::nullopt;
    const char opener = text[quote] == '`' ? '$' : '{';
    BuiltString built{at, outer->value_end + 1, text[quote] == '`' ? '`' : text[quote], {}};
    bool filled = false;
    for (std::size_t i = outer->value_begin; i < outer->value_end; ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < outer->value_end) {
            built.value.push_back({c, i, i + 1});
            built.value.push_back({text[i + 1], i + 1, i + 2});
            ++i;
            continue;
        }
        const bool opens = opener == '{' ? c == '{' : c == '$' && i + 1 < outer->value_end && text[i + 1] == '{';
        if (opener == '{' && (c == '{' || c == '}') && i + 1 < outer->value_end && text[i + 1] == c) {
            built.value.push_back({c, i, i + 2});
            ++i;
            continue;
        }
        if (!opens) {
            if (opener == '{' && c == '}') return std::nullopt;
            built.value.push_back({c, i, i + 1});
            continue;
        }
        const std::size_t field = skip_blanks(text, i + (opener == '$' ? 2 : 1), false);
        if (field >= outer->value_end || !is_quote(text[field]) || text[field] == text[quote]) return std::nullopt;
        const std::optional<Literal> inner = literal_at(text, field);
        if (!inner || inner->value_end >= outer->value_end) return std::nullopt;
        const std::size_t close = skip_blanks(text, inner->value_end + 1, false);
        if (close >= outer->value_end || text[close] != '}') return std::nullopt;
        append_spelt(built.value, text, *inner);
        filled = true;
        i = close;
    }
    if (!filled) return std::nullopt;
    return built;
}

// A triple-quoted string (TOML's multi-line strings, Python's): one value from after the opening
// quotes (a line break right after them belongs to none) to the closing ones. In the basic form
// (`"""`) a backslash ending a line joins the next non-blank character to it, as TOML reads it.
std::optional<BuiltString> triple_quoted(std::string_view text, std::size_t at) {
    const char quote = text[at];
    if ((quote != '"' && quote != '\'') || !text.substr(at).starts_with(std::string(3, quote)) || !opens_literal(text, at)) {
        return std::nullopt;
    }
    const std::string closing(3, quote);
    std::size_t i = at + 3;
    bool spans_lines = false;
    if (i < text.size() && text[i] == '\n') {
        ++i;
        spans_lines = true;
    } else if (text.substr(i).starts_with("\r\n")) {
        i += 2;
        spans_lines = true;
    }
    BuiltString built{at, 0, quote, {}};
    for (; i < text.size(); ++i) {
        if (text.substr(i).starts_with(closing)) {
            // A quote or two right before the closing ones belong to the value.
            std::size_t end = i + 3;
            while (end < text.size() && text[end] == quote && end - i < 5) ++end;
            for (std::size_t k = i; k + 3 < end; ++k) built.value.push_back({quote, k, k + 1});
            built.end = end;
            if (!spans_lines) return std::nullopt;  // one line: the adjacent literals read it
            return built;
        }
        const char c = text[i];
        if (c == '\n') spans_lines = true;
        if (quote == '"' && c == '\\' && i + 1 < text.size()) {
            const std::size_t blank_end = skip_blanks(text, i + 1, false);
            if (blank_end < text.size() && (text[blank_end] == '\n' || text.substr(blank_end).starts_with("\r\n"))) {
                spans_lines = true;
                i = skip_blanks(text, blank_end, true) - 1;
                continue;
            }
            built.value.push_back({c, i, i + 1});
            built.value.push_back({text[i + 1], i + 1, i + 2});
            ++i;
            continue;
        }
        built.value.push_back({c, i, i + 1});
    }
    return std::nullopt;
}

// A shell's ANSI-C quoted string (`$'…'`), one value whatever the "$" before its quote: its value
// with the escapes read (`\xHH`, octal, the letter escapes), each byte mapped to its escape.
std::optional<BuiltString> ansi_c_quoted(std::string_view text, std::size_t at) {
    if (text[at] != '$' || at + 1 >= text.size() || text[at + 1] != '\'') return std::nullopt;
    BuiltString built{at, 0, '\'', {}};
    for (std::size_t i = at + 2; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') return std::nullopt;
        if (c == '\'') {
            built.end = i + 1;
            return built;
        }
        if (c != '\\' || i + 1 >= text.size()) {
            built.value.push_back({c, i, i + 1});
            continue;
        }
        const char e = text[i + 1];
        std::size_t end = i + 2;
        int value = -1;
        if (e == 'x') {
            value = 0;
            while (end < text.size() && end < i + 4 && util::text::hex_value(text[end]) >= 0) value = value * 16 + util::text::hex_value(text[end++]);
            if (end == i + 2) value = -1;
        } else if (e >= '0' && e <= '7') {
            value = 0;
            end = i + 1;
            while (end < text.size() && end < i + 4 && text[end] >= '0' && text[end] <= '7') value = value * 8 + (text[end++] - '0');
        } else {
            constexpr std::pair<char, char> kLetters[] = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'},
                                                          {'\'', '\''}, {'"', '"'},  {'a', '\a'}, {'b', '\b'},
                                                          {'e', '\x1B'}, {'f', '\f'}, {'v', '\v'}, {'?', '?'}};
            for (const auto& [letter, byte] : kLetters) {
                if (letter == e) value = static_cast<unsigned char>(byte);
            }
        }
        if (value < 0) {
            built.value.push_back({c, i, i + 1});
            continue;
        }
        built.value.push_back({static_cast<char>(value), i, end});
        i = end - 1;
    }
    return std::nullopt;
}


std::size_t line_start(std::string_view text, std::size_t at) {
    while (at > 0 && text[at - 1] != '\n') --at;
    return at;
}

std::size_t line_end(std::string_view text, std::size_t at) {
    const std::size_t end = text.find('\n', at);
    return end == std::string_view::npos ? text.size() : end;
}

// The blanks a line opens with.
std::size_t indentation(std::string_view text, std::size_t start) { return skip_blanks(text, start, false) - start; }

// Where a line break at `at` ends (LF or CR LF), or none.
std::optional<std::size_t> line_break_end(std::string_view text, std::size_t at) {
    if (at < text.size() && text[at] == '\n') return at + 1;
    if (at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n') return at + 2;
    return std::nullopt;
}

// Whether a line's content is itself a member or an item (`name: …`, `name = …`, `- item`, a
// section, a comment), which a key before it holds rather than is assigned.
bool opens_a_member(std::string_view content) {
    if (content.empty()) return true;
    const char first = content.front();
    if (first == '#' || first == '[' || first == '{' || first == '}' || first == ']' || first == ')') return true;
    if (content.starts_with("- ") || content == "-") return true;
    if (content.find('=') != std::string_view::npos) return true;
    const std::size_t colon = content.find(':');
    return colon != std::string_view::npos && (colon + 1 == content.size() || content[colon + 1] == ' ' || content[colon + 1] == '\t');
}

// Whether what stands on the line before a sign is a key alone: a quoted name, or a name of
// letters, digits, "_", "." and "-" (a mapping's, a section's, a dotted TOML key), after the
// opening of an object or a list item. A statement (`if token:`, `def f(password):`) is none.
bool is_key_before(std::string_view text, std::size_t sign) {
    std::size_t begin = line_start(text, sign);
    while (begin < sign && (is_blank_char(text[begin]) || text[begin] == '{' || text[begin] == ',' || text[begin] == '-')) {
        ++begin;
    }
    std::size_t end = sign;
    while (end > begin && is_blank_char(text[end - 1])) --end;
    if (begin >= end) return false;
    const std::string_view key = text.substr(begin, end - begin);
    if (key.size() >= 2 && is_quote(key.front()) && key.back() == key.front()) {
        return key.find(key.front(), 1) == key.size() - 1;
    }
    for (const char c : key) {
        if (!is_word_char(c) && c != '.' && c != '-') return false;
    }
    return true;
}

// A value on the line after its key's sign (`:` or `=` ending its line): a YAML block scalar
// (`key: |`, `>-`, `|-`, their lines joined as YAML joins them), a plain or a quoted value on the
// next, more indented line (`db_password:⏎  value`, `password =⏎  value`, `"key":⏎  "value"`).
// It is read on its key's line, as the one literal it is.
std::optional<BuiltString> next_line_value(std::string_view text, std::size_t at) {
    const char sign = text[at];
    if (sign != ':' && sign != '=') return std::nullopt;
    if (at + 1 < text.size() && (text[at + 1] == '=' || text[at + 1] == ':')) return std::nullopt;
    if (at > 0 && std::string_view("=!<>:+-*/%&|^~").find(text[at - 1]) != std::string_view::npos) return std::nullopt;
    if (at == 0 || (is_space(text[at - 1]) && sign == ':')) return std::nullopt;
    std::size_t i = skip_blanks(text, at + 1, false);
    bool block = false;
    if (i < text.size() && (text[i] == '|' || text[i] == '>')) {
        block = true;
        ++i;
        while (i < text.size() && (text[i] == '-' || text[i] == '+' || (text[i] >= '1' && text[i] <= '9'))) ++i;
        i = skip_blanks(text, i, false);
    }
    const std::optional<std::size_t> next = line_break_end(text, i);
    // Only a sign that ends its line looks back at its key: a long line of signs costs one pass.
    if (!next || !is_key_before(text, at)) return std::nullopt;
    const std::size_t key_indent = indentation(text, line_start(text, at));
    std::size_t line = *next;
    const std::size_t indent = indentation(text, line);
    if (indent <= key_indent) return std::nullopt;
    BuiltString built{at + 1, 0, '"', {}};
    built.quote_at_value = true;
    const auto content_end = [&](std::size_t start) {
        std::size_t end = line_end(text, start);
        if (end > start && text[end - 1] == '\r') --end;
        while (end > start && is_space(text[end - 1])) --end;
        return end;
    };
    if (!block) {
        const std::size_t start = line + indent;
        const std::size_t end = content_end(start);
        if (start < text.size() && (text[start] == '"' || text[start] == '\'')) {
            const std::optional<Literal> literal = literal_at(text, start);
            if (!literal) return std::nullopt;
            append_spelt(built.value, text, *literal);
            built.end = literal->value_end + 1;
            return built;
        }
        std::string_view content = text.substr(start, end - start);
        if (const std::size_t comment = content.find(" #"); comment != std::string_view::npos) content = content.substr(0, comment);
        if (opens_a_member(content)) return std::nullopt;
        for (std::size_t k = start; k < start + content.size(); ++k) built.value.push_back({text[k], k, k + 1});
        built.end = start + content.size();
        built.bare = true;
        return built;
    }
    // The block's lines: those indented at least as its first, a blank line between two of them.
    // They are read with their line breaks whatever the style: a folded block's value joins them
    // with blanks, but a rule that reads a credential's lines reads them as written.
    std::size_t last_end = 0;
    bool after_blank = false;
    for (bool first = true; line < text.size();) {
        const std::size_t end = content_end(line);
        const bool blank = skip_blanks(text, line, false) >= end;
        if (!blank && indentation(text, line) < indent) break;
        if (blank && after_blank) break;
        after_blank = blank;
        if (!blank) {
            if (!first) {
                const SpeltByte joint{'\n', last_end, line + indent};
                built.value.push_back(joint);
            }
            for (std::size_t k = line + indent; k < end; ++k) built.value.push_back({text[k], k, k + 1});
            last_end = end;
            first = false;
        }
        const std::optional<std::size_t> after = line_break_end(text, line_end(text, line));
        if (!after) break;
        line = *after;
    }
    if (built.value.empty()) return std::nullopt;
    built.end = last_end;
    return built;
}

// `name = (⏎    "value"⏎)`: one literal in parentheses of its own is the value it holds.
std::optional<BuiltString> parenthesised_literal(std::string_view text, std::size_t at) {
    if (text[at] != '(') return std::nullopt;
    std::size_t before = at;
    while (before > 0 && is_blank_char(text[before - 1])) --before;
    if (before == 0 || (text[before - 1] != '=' && text[before - 1] != ':')) return std::nullopt;
    const std::size_t quote = skip_blanks(text, at + 1, true);
    if (quote >= text.size() || !is_quote(text[quote]) || text[quote] == '`') return std::nullopt;
    const std::optional<Literal> literal = plain_literal_at(text, quote);
    if (!literal) return std::nullopt;
    const std::optional<std::size_t> close = enclosing_paren_after(text, literal->value_end + 1);
    if (!close) return std::nullopt;
    BuiltString built{at, *close + 1, text[literal->value_begin - 1], {}};
    append_spelt(built.value, text, *literal);
    return built;
}

// The expression building one string of literals that begins at `at`, if any.
std::optional<BuiltString> built_string_at(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c == '$') return ansi_c_quoted(text, at);
    if (c == ':' || c == '=') return next_line_value(text, at);
    if (c == '(') return parenthesised_literal(text, at);
    if (auto triple = triple_quoted(text, at)) return triple;
    if (auto filled = filled_template(text, at)) return filled;
    if (!is_quote(c) || c == '`' || !opens_literal(text, at)) return std::nullopt;
    const std::optional<Literal> first = literal_at(text, at);
    if (!first) return std::nullopt;
    if (auto joined = joined_with(text, at, *first)) return joined;
    return formatted(text, at, *first);
}
}  // namespace

std::optional<JoinedView> joined_literals_view(std::string_view text) {
    JoinedView view;
    std::size_t copied = 0;
    const auto copy_to = [&](std::size_t end) {
        for (; copied < end; ++copied) {
            view.text.push_back(text[copied]);
            view.from.push_back(copied);
            view.to.push_back(copied + 1);
        }
    };
    // An expression that builds one string, read as the one literal it makes.
    const auto put_built = [&](const BuiltString& built) {
        copy_to(built.begin);
        const auto put = [&](char byte, std::size_t from, std::size_t to) {
            view.text.push_back(byte);
            view.from.push_back(from);
            view.to.push_back(to);
        };
        // The quote the value does not hold, so that the view's literal closes where its value ends.
        char quote = built.quote;
        const auto holds = [&](char c) {
            return std::any_of(built.value.begin(), built.value.end(), [&](const SpeltByte& byte) { return byte.value == c; });
        };
        if (holds(quote)) {
            for (const char other : {'"', '\''}) {
                if (!holds(other)) {
                    quote = other;
                    break;
                }
            }
        }
        if (built.bare) {
        } else if (built.quote_at_value && !built.value.empty()) {
            put(quote, built.value.front().from, built.value.front().from);
        } else {
            put(quote, built.begin, built.value.empty() ? built.end : built.value.front().from);
        }
        const std::size_t begin = view.text.size();
        for (const SpeltByte& byte : built.value) put(byte.value, byte.from, byte.to);
        view.values.emplace_back(begin, view.text.size());
        if (!built.bare) put(quote, built.value.empty() ? built.begin : built.value.back().to, built.end);
        copied = built.end;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (at < copied) continue;
        if (const std::optional<BuiltString> built = built_string_at(text, at)) {
            put_built(*built);
            at = built->end - 1;
            continue;
        }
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

#include "services/risk/plain_checks.hpp"

#include <algorithm>
#include <array>

#include "services/risk/analysed_command.hpp"
#include "services/risk/heredocs.hpp"
#include "services/risk/shell_words.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::risk {

namespace {

using util::text::char_at;

constexpr std::array<std::string_view, 9> kSubstitutionOpeners = {"$'", "$\"", "`", "$(", "<(", ">(", "$[", "((", "<#"};
constexpr std::array<std::string_view, 17> kCompoundKeywords = {"!",    "if",   "fi",   "do",   "[[",    "]]",
                                                               "for",  "then", "elif", "else", "done",  "case",
                                                               "esac", "while", "until", "select", "function"};
constexpr std::array<std::string_view, 4> kIndirectCommands = {".", "source", "eval", "exec"};

enum class Quote { None, Single, Double };

// Quote marks that a reader takes for quotes but a shell does not, and characters that hide
// what is shown (control characters, DEL).
bool is_lookalike_or_control(char32_t c) {
    if ((c >= 0x2018 && c <= 0x201F) || (c >= 0x2032 && c <= 0x2036)) return true;
    if (c == 0xFF02 || c == 0xFF07 || c == 0xAB || c == 0xBB || c == 0x7F) return true;
    return c < 0x20 && c != '\t' && c != '\n';
}

// The shared reading of the predicates: characters in order with the quote state, comments
// skipped to their newline, and word starts. `visit` sees every character outside comments with
// the quote state it is read in and may consume the characters after it by returning a larger
// next position, or stop the walk with npos. Returns the quote state the walk ended in.
template <typename Visit>
Quote walk(std::string_view text, Visit&& visit) {
    Quote quote = Quote::None;
    bool word_start = true;
    for (std::size_t i = 0; i < text.size();) {
        // Runs no visitor acts on: plain bytes outside quotes (they end a word start), and inside
        // quotes everything but the closing quote, backslashes and, in single quotes, '&' and '|'.
        if (quote == Quote::None && is_plain_shell_byte(text[i])) {
            while (i < text.size() && is_plain_shell_byte(text[i])) ++i;
            word_start = false;
            continue;
        }
        if (quote != Quote::None) {
            const std::size_t stop = util::text::find_any_byte(text, quote == Quote::Double ? "\"\\" : "'&|", i);
            if (stop == std::string_view::npos) return quote;
            if (stop > i) {
                i = stop;
                continue;
            }
        }
        const auto ch = char_at(text, i);
        if (quote == Quote::None && ch.value == '#' && word_start) {
            const std::size_t newline = text.find('\n', i);
            if (newline == std::string_view::npos) return quote;
            i = newline;
            continue;
        }
        const std::size_t next = visit(i, ch, quote);
        if (next == std::string_view::npos) return quote;
        if (quote == Quote::None) {
            if (ch.value == '"') quote = Quote::Double;
            else if (ch.value == '\'') quote = Quote::Single;
        } else if ((quote == Quote::Double && ch.value == '"') || (quote == Quote::Single && ch.value == '\'')) {
            quote = Quote::None;
        }
        word_start = quote == Quote::None && starts_shell_word_after(ch.value);
        i = next;
    }
    return quote;
}

// The position after the character following `i`, or the end.
std::size_t skip_escaped(std::string_view text, std::size_t i) {
    if (i + 1 >= text.size()) return text.size();
    return i + 1 + char_at(text, i + 1).length;
}

bool has_lookalike_or_control(std::string_view raw) {
    for (std::size_t i = 0; i < raw.size();) {
        const auto ch = char_at(raw, i);
        if (is_lookalike_or_control(ch.value)) return true;
        i += ch.length;
    }
    return false;
}

bool is_space_tab_newline(char32_t c) { return c == ' ' || c == '\t' || c == '\n'; }

// `git pu\⏎sh`: a continuation that joins two halves of one word.
bool has_glued_continuation(std::string_view text) {
    if (text.find("\\\n") == std::string_view::npos) return false;
    bool found = false;
    walk(text, [&](std::size_t i, util::text::Utf8Char ch, Quote quote) -> std::size_t {
        if (ch.value != '\\' || quote == Quote::Single) return i + ch.length;
        if (i > 0 && i + 1 < text.size() && text[i + 1] == '\n') {
            const bool glued_before = !is_space_tab_newline(util::text::char_before_at(text, i).value);
            const bool glued_after = i + 2 < text.size() && !is_space_tab_newline(char_at(text, i + 2).value);
            if (glued_before && glued_after) {
                found = true;
                return std::string_view::npos;
            }
        }
        return skip_escaped(text, i);
    });
    return found;
}

bool heredoc_body_continues_lines(const HeredocStrip& strip) {
    for (const auto& heredoc : strip.heredocs) {
        if (heredoc.quoted) continue;
        std::string_view body = heredoc.body;
        for (std::size_t start = 0; start <= body.size();) {
            const std::size_t newline = std::min(body.find('\n', start), body.size());
            std::string_view line = body.substr(start, newline - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line.ends_with('\\')) return true;
            start = newline + 1;
        }
    }
    return false;
}

bool has_non_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool has_substitution_opener(std::string_view text) {
    return std::any_of(kSubstitutionOpeners.begin(), kSubstitutionOpeners.end(),
                       [&](std::string_view opener) { return text.find(opener) != std::string_view::npos; });
}

}  // namespace

bool has_substitution(std::string_view text) {
    for (const std::string_view opener : {"$(", "`", "<(", ">("}) {
        if (text.find(opener) != std::string_view::npos) return true;
    }
    return false;
}

bool has_unterminated_quote(std::string_view text) {
    if (util::text::find_any_byte(text, "'\"") == std::string_view::npos) return false;
    const Quote end = walk(text, [&](std::size_t i, util::text::Utf8Char ch, Quote quote) -> std::size_t {
        if (ch.value != '\\' || quote == Quote::Single) return i + ch.length;
        // A backslash ending the text leaves the quote it stands in open.
        if (i + 1 >= text.size()) return std::string_view::npos;
        return skip_escaped(text, i);
    });
    return end != Quote::None;
}

bool has_quoted_operator(std::string_view text) {
    if (util::text::find_any_byte(text, "'\\") == std::string_view::npos) return false;
    bool found = false;
    walk(text, [&](std::size_t i, util::text::Utf8Char ch, Quote quote) -> std::size_t {
        if (quote == Quote::Single && (ch.value == '&' || ch.value == '|')) found = true;
        if (quote == Quote::Double && ch.value == '\\' && i + 1 < text.size() && text[i + 1] == '"') found = true;
        if (found) return std::string_view::npos;
        if (ch.value == '\\' && quote != Quote::Single) return skip_escaped(text, i);
        return i + ch.length;
    });
    return found;
}

namespace {

// In the quote-free view: a '&' that is not part of "&&", a redirection or "|&".
bool lone_ampersand(std::string_view view) {
    for (std::size_t i = view.find('&'); i < view.size(); i = view.find('&', i + 1)) {
        if (view[i] != '&') continue;
        const char before = i > 0 ? view[i - 1] : '\0';
        const char after = i + 1 < view.size() ? view[i + 1] : '\0';
        if (before == '&' || after == '&' || before == '<' || before == '>' || before == '|' || after == '>') continue;
        return true;
    }
    return false;
}

}  // namespace

bool has_unquoted_escape(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return false;
    bool found = false;
    walk(text, [&](std::size_t i, util::text::Utf8Char ch, Quote quote) -> std::size_t {
        if (ch.value != '\\' || quote == Quote::Single) return i + ch.length;
        if (quote == Quote::Double) return skip_escaped(text, i);
        if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
        found = true;
        return std::string_view::npos;
    });
    return found;
}

bool has_brace_command_substitution(std::string_view text) {
    for (std::size_t i = text.find("${"); i != std::string_view::npos; i = text.find("${", i + 1)) {
        if (i + 2 >= text.size()) continue;
        const auto next = char_at(text, i + 2);
        if (next.value == '|' || is_shell_space(next.value)) return true;
    }
    return false;
}

namespace {

bool is_compound_keyword(const ShellWord& word) {
    return !word.quoted &&
           std::find(kCompoundKeywords.begin(), kCompoundKeywords.end(), word.text) != kCompoundKeywords.end();
}

// `exec` is read through as a wrapper, so it may be one of the wrappers as well as the name.
bool is_indirect(const AnalysedCommand& cmd) {
    const auto indirect = [](const std::string& name) {
        return std::find(kIndirectCommands.begin(), kIndirectCommands.end(), name) != kIndirectCommands.end();
    };
    return indirect(cmd.name) || std::any_of(cmd.wrappers.begin(), cmd.wrappers.end(), indirect);
}

// A unit's words are read from its text itself; the reading's words come from its comment-free
// view, which is the same text unless a '#' is in it.
bool unit_is_compound_or_indirect(const CommandUnit& unit, const UnitReading* reading) {
    if (reading != nullptr && !reading->has_hash) {
        return (reading->first_word && is_compound_keyword(*reading->first_word)) || is_indirect(reading->command);
    }
    const auto words = shell_words(unit.text);
    return (!words.empty() && is_compound_keyword(words.front())) || is_indirect(analyse_command(words));
}

bool plain_with(std::string_view raw, std::string_view scanned, const std::vector<CommandUnit>& units,
                const UnitReader* read, const HeredocStrip* given_strip) {
    if (has_lookalike_or_control(raw)) return false;
    // Without an operator there is nothing to strip.
    HeredocStrip own_strip;
    if (given_strip == nullptr) {
        own_strip = raw.find("<<") == std::string_view::npos ? HeredocStrip{std::string(raw), {}, false}
                                                             : strip_heredoc_bodies(raw);
    }
    const HeredocStrip& raw_strip = given_strip != nullptr ? *given_strip : own_strip;
    if (has_glued_continuation(raw_strip.text)) return false;
    if (heredoc_body_continues_lines(raw_strip)) return false;
    if (has_non_ascii(raw_strip.text) && has_non_ascii(shell_text_view(raw_strip.text, true))) return false;
    if (has_substitution_opener(scanned)) return false;
    const std::string view = shell_text_view(scanned, true);
    if (util::text::find_any_byte(view, "(){}") != std::string::npos) return false;
    if (view.find("[[") != std::string::npos) return false;
    if (has_unquoted_escape(scanned) || has_quoted_operator(scanned) || has_brace_command_substitution(scanned) ||
        has_unterminated_quote(scanned) || lone_ampersand(view)) {
        return false;
    }
    for (std::size_t k = 0; k < units.size(); ++k) {
        if (unit_is_compound_or_indirect(units[k], read ? &(*read)(k) : nullptr)) return false;
    }
    return true;
}

}  // namespace

bool is_plain(std::string_view raw, std::string_view scanned, const std::vector<CommandUnit>& units,
              const UnitReader* read, const HeredocStrip* raw_strip) {
    return plain_with(raw, scanned, units, read, raw_strip);
}

}  // namespace kestrune::services::risk

#include "services/utterance_scan/command_split.hpp"

#include <algorithm>

#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::utterance_scan {

namespace {

enum class Quote { None, Single, Double };

bool is_segment_separator(char c) { return c == '\n' || c == ';' || c == '&' || c == '|'; }

// The end of the run from `i` that the splitter reads without acting: inside a comment anything
// but a newline, inside double quotes anything but '"' and '\\', inside single quotes anything but
// '\'', and elsewhere anything but quotes, '\\', '#', separators and word-boundary characters.
std::size_t skip_quiet_bytes(std::string_view text, std::size_t i, bool comment, Quote quote) {
    if (comment) return std::min(text.find('\n', i), text.size());
    if (quote == Quote::Single) return std::min(text.find('\'', i), text.size());
    const auto loud = [quote](char c) {
        if (quote == Quote::Double) return c == '"' || c == '\\';
        switch (c) {
        case '"': case '\'': case '\\': case '#': case '\n': case ';': case '&': case '|': case '\t': case ' ':
        case '(': case ')': case '<': case '>':
            return true;
        default:
            return false;
        }
    };
    while (i < text.size() && !loud(text[i])) ++i;
    return i;
}
bool sets_word_boundary(char c) { return c == '\t' || c == ' ' || c == '(' || c == ')' || c == '<' || c == '>'; }

// The characters that matching treats as a plain space. The newline is not one of them: it
// separates commands.
bool is_blank(char32_t c) {
    return c == 0x09 || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

bool ends_word_after_normalising(char32_t c) {
    return c == ' ' || c == '(' || c == ')' || c == '<' || c == '>' || c == '\n' || c == '&' || c == ';' ||
           c == '|';
}

// Step 1 of normalising: a continuation written with CRLF reads as one written with LF.
std::string fold_crlf_continuations(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\\' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') ++i;
    }
    return out;
}

}  // namespace

std::vector<CommandSegment> split_command_segments(std::string_view text) {
    std::vector<CommandSegment> segments;
    std::size_t start = 0;
    Quote quote = Quote::None;
    bool escaped = false, comment = false, boundary = true;
    const auto cut = [&](std::size_t i) {
        segments.push_back({start, text.substr(start, i - start)});
        start = i + 1;
        comment = false;
        boundary = true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Runs that change nothing but the word-boundary flag are passed over whole.
        if (!escaped) {
            const std::size_t run = skip_quiet_bytes(text, i, comment, quote);
            if (run > i) {
                if (!comment && quote == Quote::None) boundary = false;
                i = run;
                if (i >= text.size()) break;
            }
        }
        const char c = text[i];
        if (escaped) {
            escaped = false;
            boundary = false;
        } else if (comment) {
            if (c == '\n') cut(i);
        } else if (quote == Quote::Double) {
            if (c == '\\') escaped = true;
            else if (c == '"') { quote = Quote::None; boundary = false; }
        } else if (quote == Quote::Single) {
            if (c == '\'') { quote = Quote::None; boundary = false; }
        } else if (c == '"' || c == '\'') {
            quote = c == '"' ? Quote::Double : Quote::Single;
            boundary = false;
        } else if (c == '\\') {
            escaped = true;
            boundary = false;
        } else if (c == '#') {
            if (boundary) comment = true;
        } else if (is_segment_separator(c)) {
            cut(i);
        } else {
            boundary = sets_word_boundary(c);
        }
    }
    segments.push_back({start, text.substr(start)});
    return segments;
}

std::string normalize_command_text(std::string_view input) {
    // Only escapes and blanks change; a text without either is already in normal form.
    const bool plain = std::none_of(input.begin(), input.end(), [](char c) {
        return c == '\\' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || static_cast<unsigned char>(c) >= 0x80;
    });
    if (plain) return std::string(input);
    const std::string text = fold_crlf_continuations(input);
    std::string out;
    out.reserve(text.size());
    Quote quote = Quote::None;
    bool comment = false, boundary = true;
    const auto put = [&](std::size_t pos, const util::text::Utf8Char& ch) {
        if (is_blank(ch.value)) out += ' ';
        else util::text::append_char(out, text, pos, ch.length);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = util::text::char_at(text, i);
        if (comment) {
            put(i, ch);
            if (ch.value == '\n') { comment = false; boundary = true; }
            else boundary = false;
            i += ch.length;
            continue;
        }
        if (ch.value == '\\' && quote != Quote::Single) {
            i += ch.length;
            boundary = false;
            if (i >= text.size()) { out += '\\'; break; }
            const auto next = util::text::char_at(text, i);
            if (next.value == '\n') {
                out += ' ';
                boundary = true;
            } else if (is_blank(next.value)) {
                out += "\\ ";
            } else {
                out += '\\';
                out.append(text, i, next.length);
            }
            i += next.length;
            continue;
        }
        const char32_t c = is_blank(ch.value) ? U' ' : ch.value;
        if (quote == Quote::None) {
            if (c == '"') quote = Quote::Double;
            else if (c == '\'') quote = Quote::Single;
            else if (c == '#' && boundary) comment = true;
        } else if ((quote == Quote::Double && c == '"') || (quote == Quote::Single && c == '\'')) {
            quote = Quote::None;
        }
        put(i, ch);
        boundary = quote == Quote::None && ends_word_after_normalising(c);
        i += ch.length;
    }
    return out;
}

std::vector<std::string_view> trimmed_segments(std::string_view text) {
    std::vector<std::string_view> out;
    for (const auto& segment : split_command_segments(text)) out.push_back(util::text::trim_unicode(segment.text));
    return out;
}

}  // namespace kestrune::services::utterance_scan

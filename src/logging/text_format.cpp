/*
 * Builds one line per record by appending to a single string. format_text_line fixes the order of
 * the parts and sends the record's free text through append_escaped, which copies unchanged
 * stretches whole and rewrites the rest, so the final newline is the only raw one. Colour codes
 * are added outside the escaping, and each is closed by a reset before the next part starts.
 */
#include "logging/text_format.hpp"

#include <iterator>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::logging {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::size_t kLevelColumns = 5;

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[35m";
    }
    return "";
}

constexpr char32_t kDelete = 0x7F;
// The C1 control characters, U+0080 to U+009F.
constexpr char32_t kFirstC1 = 0x80;
constexpr char32_t kLastC1 = 0x9F;

// Takes a decoded code point, not a byte: bytes from 0x80 to 0x9F also occur inside ordinary
// characters, such as 0x82 in the euro sign (E2 82 AC).
bool is_control(char32_t c) { return c < 0x20 || c == kDelete || (c >= kFirstC1 && c <= kLastC1); }

// Escapes every control character (C0, DEL and C1, which some terminals obey as well) so that no
// text can start a new line, move the cursor or change colours, and shows each ill-formed UTF-8
// sequence as one U+FFFD instead of handing stray bytes to the terminal.
void append_escaped(std::string& out, std::string_view text, bool quote_marks) {
    // Printable text is copied in runs; only what needs a change is handled one by one.
    std::size_t run_start = 0;
    std::size_t pos = 0;
    // The bytes from run_start up to pos are always unchanged text not yet copied. This flushes
    // them, writes `shown` in place of the next `length` bytes and starts a new run behind those.
    const auto replace = [&](std::size_t length, std::string_view shown) {
        out.append(text.substr(run_start, pos - run_start));
        out += shown;
        pos += length;
        run_start = pos;
    };
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        // Plain ASCII stays in the run without being decoded. Quotes and backslashes leave this
        // path because their form depends on quote_marks.
        if (byte >= 0x20 && byte < kDelete && byte != '"' && byte != '\\') {
            ++pos;
            continue;
        }
        // The loop relies on a length of at least 1, for ill-formed input too; otherwise pos would
        // stand still.
        const util::text::Decoded d = util::text::decode_at(text, pos);
        if (!d.valid) {
            replace(d.length, util::text::kReplacement);
            continue;
        }
        switch (d.value) {
            case '\n': replace(1, "\\n"); continue;
            case '\r': replace(1, "\\r"); continue;
            case '\t': replace(1, "\\t"); continue;
            // Quotes and backslashes are escaped only inside quoted values, where a bare quote
            // would look like the end of the value. In messages, names and keys they stay as they
            // are.
            case '"': replace(1, quote_marks ? "\\\"" : "\""); continue;
            case '\\': replace(1, quote_marks ? "\\\\" : "\\"); continue;
            default: break;
        }
        if (is_control(d.value)) replace(d.length, fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.value)));
        else pos += d.length;
    }
    out.append(text.substr(run_start));
}

void append_value(std::string& out, const FieldValue& value) {
    std::visit([&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Strings are quoted, so the text 5 shows as "5" and the number as 5. The bool case has to
        // come before the integral one, because bool is an integral type too and would show as 1
        // or 0.
        if constexpr (std::is_same_v<T, std::string>) {
            out += '"';
            append_escaped(out, v, true);
            out += '"';
        } else if constexpr (std::is_same_v<T, bool>) {
            out += v ? "true" : "false";
        } else if constexpr (std::is_integral_v<T>) {
            const fmt::format_int digits(v);  // what "{}" writes, without parsing a format
            out.append(digits.data(), digits.size());
        } else {
            fmt::format_to(std::back_inserter(out), "{}", v);
        }
    }, value);
}

void append_fields(std::string& out, const std::vector<std::pair<std::string, FieldValue>>& fields, bool colour,
                   std::string_view separator) {
    bool first = true;
    for (const auto& [key, value] : fields) {
        if (!first) out += separator;
        first = false;
        if (colour) out += kItalic;
        append_escaped(out, key, false);
        if (colour) out += kReset;
        out += '=';
        append_value(out, value);
    }
}

}  // namespace

std::string format_text_line(const Record& record, bool colour) {
    std::string out;
    out.reserve(128 + record.message.size());
    if (colour) out += kDim;
    out += util::time::rfc3339_micros_text(record.timestamp).view();
    if (colour) out += kReset;
    out += ' ';
    std::string_view name = level_name(record.level);
    // The colour code goes in before the padding, and the padding is counted from the name alone,
    // so colour does not shift the columns. A four-letter name gets one space; the size test keeps
    // a longer name from wrapping the unsigned subtraction.
    if (colour) out += level_colour(record.level);
    // Right-aligned in five columns, as "{:>5}" would put it.
    if (name.size() < kLevelColumns) out.append(kLevelColumns - name.size(), ' ');
    out += name;
    if (colour) out += kReset;
    out += ' ';
    // A span `boot` with the field n=2 gives `boot{n=2}: ` ahead of the target; without fields the
    // braces are left out.
    for (const auto& span : record.spans) {
        if (colour) out += kBold;
        append_escaped(out, span.name, false);
        if (colour) out += kReset;
        if (!span.fields.empty()) {
            out += '{';
            append_fields(out, span.fields, colour, " ");
            out += '}';
        }
        out += ": ";
    }
    if (colour) out += kDim;
    append_escaped(out, record.target, false);
    out += ':';
    if (colour) out += kReset;
    out += ' ';
    append_escaped(out, record.message, false);
    if (!record.fields.empty()) {
        out += ' ';
        append_fields(out, record.fields, colour, " ");
    }
    out += '\n';
    return out;
}

}  // namespace kestrune::logging

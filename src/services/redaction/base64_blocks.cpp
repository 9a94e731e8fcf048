#include "services/redaction/base64_blocks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "util/text.hpp"

namespace kestrune::services::redaction {

namespace {

constexpr auto kBase64Chars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                   c == '/' || c == '-' || c == '_';
    }
    return table;
}();

std::uint32_t sextet(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 52);
    return (c == '+' || c == '-') ? 62 : 63;
}

// What may stand between two lines of a block: before the break, blanks and a closing quote or
// list comma; the break itself; after it, indentation, ">" quoting and an opening quote.
bool before_break(char c) { return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == ','; }
bool after_break(char c) { return c == ' ' || c == '\t' || c == '>' || c == '"' || c == '\''; }
constexpr std::string_view kBreaks[] = {"\r\n", "\n", "\\r\\n", "\\n", "\\\n", "\\\r\n"};

// Where the next line's text starts after the run ending at `at`, or none when no line break
// follows within the characters that may stand between two lines.
std::optional<std::size_t> next_line(std::string_view text, std::size_t at) {
    while (at < text.size() && before_break(text[at])) ++at;
    std::size_t broken = 0;
    for (const std::string_view line_break : kBreaks) {
        if (text.substr(at).starts_with(line_break)) {
            broken = line_break.size();
            break;
        }
    }
    if (broken == 0) return std::nullopt;
    at += broken;
    while (at < text.size() && after_break(text[at])) ++at;
    return at;
}

std::size_t run_end(std::string_view text, std::size_t at) {
    while (at < text.size() && is_base64_char(text[at])) ++at;
    return at;
}

std::size_t padding_end(std::string_view text, std::size_t at) {
    std::size_t padded = at;
    while (padded < text.size() && padded - at < 2 && text[padded] == '=') ++padded;
    return padded;
}

}  // namespace

bool is_base64_char(char c) { return kBase64Chars[static_cast<unsigned char>(c)]; }

std::optional<std::string> printable_base64(std::string_view run) {
    const bool standard = run.find_first_of("+/") != std::string_view::npos;
    const bool url_safe = run.find_first_of("-_") != std::string_view::npos;
    if ((standard && url_safe) || run.size() % 4 == 1) return std::nullopt;
    std::string bytes;
    bytes.reserve(run.size() * 3 / 4);
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : run) {
        bits = (bits << 6) | sextet(c);
        held += 6;
        if (held >= 8) {
            held -= 8;
            const char byte = static_cast<char>((bits >> held) & 0xFF);
            if ((static_cast<unsigned char>(byte) < 0x20 && byte != '\n' && byte != '\r' && byte != '\t') || byte == 0x7F) {
                return std::nullopt;
            }
            bytes.push_back(byte);
            bits &= (1u << held) - 1;
        }
    }
    if (!util::text::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

std::optional<WrappedBlock> wrapped_block(std::string_view text, Base64Run first) {
    // Most runs end their line's text or are padded: they are looked at without building a block.
    if (padding_end(text, first.end) != first.end || !next_line(text, first.end)) return std::nullopt;
    WrappedBlock block{{first}, first.end};
    const std::size_t width = first.end - first.begin;
    for (;;) {
        const std::optional<std::size_t> line = next_line(text, block.end);
        if (!line) break;
        const Base64Run run{*line, run_end(text, *line)};
        const std::size_t length = run.end - run.begin;
        // An empty line or a wider one is no line of this block.
        if (length == 0 || length > width) break;
        block.lines.push_back(run);
        block.end = padding_end(text, run.end);
        // A narrower or padded line is the block's last.
        if (length < width || block.end != run.end) break;
    }
    if (block.lines.size() < 2) return std::nullopt;
    return block;
}

std::vector<UnwrappedForm> unwrapped_forms(std::string_view text, const WrappedBlock& block) {
    const std::vector<Base64Run>& lines = block.lines;
    const auto joined = [&](std::size_t count, std::size_t skip) {
        std::string base64;
        for (std::size_t i = 0; i < count; ++i) base64.append(text.substr(lines[i].begin + skip, lines[i].end - lines[i].begin - skip));
        return base64;
    };
    const char marker = text[lines.front().begin];
    const bool marked = (marker == '+' || marker == '-') &&
                        std::ranges::all_of(lines, [&](const Base64Run& run) { return text[run.begin] == marker; });
    const std::size_t width = lines.front().end - lines.front().begin;
    const bool narrow_last = lines.size() > 2 && lines.back().end - lines.back().begin < width;
    std::vector<UnwrappedForm> forms{{joined(lines.size(), 0), block.end}};
    if (marked) forms.push_back({joined(lines.size(), 1), block.end});
    if (narrow_last) {
        const std::size_t before_last = lines[lines.size() - 2].end;
        forms.push_back({joined(lines.size() - 1, 0), before_last});
        if (marked) forms.push_back({joined(lines.size() - 1, 1), before_last});
    }
    return forms;
}

}  // namespace kestrune::services::redaction

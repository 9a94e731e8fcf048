#include "services/redaction/decoded_forms.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "util/text.hpp"

namespace kestrune::services::redaction {

namespace {

// A stretch of the text to become the marker of `rule`.
struct Found {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view rule;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at `at`, or none.
std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

char simple_escape(char c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

// The text with its JSON string escapes and its percent-encoded ASCII bytes decoded (a lone
// surrogate and a percent-encoded byte above 0x7F stay as written, so the view is UTF-8 whenever
// the text is), and for each decoded byte where its spelling begins in the text; `from` ends with
// the text's length. None when nothing was decoded.
struct EscapeView {
    std::string text;
    std::vector<std::size_t> from;
};

std::optional<EscapeView> escape_view(std::string_view text) {
    // Two plain searches: a search for either byte would compare each byte with both.
    if (text.find('\\') == std::string_view::npos && text.find('%') == std::string_view::npos) return std::nullopt;
    EscapeView view;
    view.text.reserve(text.size());
    view.from.reserve(text.size() + 1);
    bool decoded = false;
    const auto put = [&](std::size_t source, std::string_view bytes) {
        view.text.append(bytes);
        view.from.insert(view.from.end(), bytes.size(), source);
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0 && high < 8) {
                const char byte = static_cast<char>(high * 16 + low);
                put(i, std::string_view(&byte, 1));
                i += 3;
                decoded = true;
                continue;
            }
        }
        if (c == '\\' && i + 1 < text.size()) {
            if (const char plain = simple_escape(text[i + 1])) {
                put(i, std::string_view(&plain, 1));
                i += 2;
                decoded = true;
                continue;
            }
            if (text[i + 1] == 'u') {
                std::optional<char32_t> unit = hex4(text, i + 2);
                std::size_t length = 6;
                if (unit && *unit >= 0xD800 && *unit <= 0xDBFF) {
                    const std::optional<char32_t> low =
                        text.substr(i + 6).starts_with("\\u") ? hex4(text, i + 8) : std::nullopt;
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        unit = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                        length = 12;
                    } else {
                        unit.reset();
                    }
                } else if (unit && *unit >= 0xDC00 && *unit <= 0xDFFF) {
                    unit.reset();
                }
                if (unit) {
                    std::string bytes;
                    util::text::append_utf8(bytes, *unit);
                    put(i, bytes);
                    i += length;
                    decoded = true;
                    continue;
                }
            }
        }
        put(i, text.substr(i, 1));
        ++i;
    }
    if (!decoded) return std::nullopt;
    view.from.push_back(text.size());
    return view;
}

constexpr auto kBase64Chars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                   c == '/' || c == '-' || c == '_';
    }
    return table;
}();

bool is_base64_char(char c) { return kBase64Chars[static_cast<unsigned char>(c)]; }

std::uint32_t sextet(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 52);
    return (c == '+' || c == '-') ? 62 : 63;
}

// The text a run of one base64 alphabet spells, when it is printable UTF-8 (line breaks and tabs
// allowed); none otherwise.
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

// What the tables replace in a decoded form, and where; `withheld` when some rule gave up on it.
struct Hits {
    Redactions counts;
    std::vector<ReplacedSpan> spans;
    bool withheld = false;
};

Hits scan_decoded(std::string_view text, std::span<const RuleTable> tables) {
    RuleScan scan(text);
    scan.record_spans();
    for (const RuleTable& table : tables) scan.run(*table.rules, *table.log);
    Hits hits;
    hits.spans = scan.spans();
    const RedactionOutcome outcome = std::move(scan).finish();
    hits.counts = outcome.redactions();
    hits.withheld = hits.counts.contains(kUnscanned);
    return hits;
}

void add_counts(Redactions& into, const Redactions& from) {
    for (const auto& [rule, count] : from) into[rule] += count;
}

}  // namespace

RedactionOutcome redact_with_decoded_forms(std::string_view text, std::span<const RuleTable> tables) {
    RuleScan plain(text);
    for (const RuleTable& table : tables) plain.run(*table.rules, *table.log);
    RedactionOutcome first = std::move(plain).finish();
    if (first.redactions().contains(kUnscanned)) return first;
    const std::string_view current = first.text();
    Redactions counts = first.redactions();
    const auto withheld = [&counts] {
        counts[std::string(kUnscanned)] += 1;
        return RedactionOutcome::rewritten(redaction_marker(kUnscanned), std::move(counts));
    };

    std::vector<Found> found;
    if (const auto view = escape_view(current)) {
        const Hits hits = scan_decoded(view->text, tables);
        if (hits.withheld) return withheld();
        for (const ReplacedSpan& span : hits.spans) found.push_back({view->from[span.begin], view->from[span.end], span.rule});
        add_counts(counts, hits.counts);
    }
    // Runs are looked for by probing the last byte a run starting at `at` would need: where that
    // byte is no base64 character, no run long enough starts before it. `at` is always the start
    // of the text, of a run or the byte after one that is not in the alphabet.
    for (std::size_t at = 0; at + kShortestBase64Run <= current.size();) {
        const std::size_t probe = at + kShortestBase64Run - 1;
        if (!is_base64_char(current[probe])) {
            at = probe + 1;
            continue;
        }
        std::size_t begin = probe;
        while (begin > at && is_base64_char(current[begin - 1])) --begin;
        std::size_t end = probe + 1;
        while (end < current.size() && is_base64_char(current[end])) ++end;
        std::size_t padded = end;
        while (padded < current.size() && padded - end < 2 && current[padded] == '=') ++padded;
        // A rule's name inside a marker is no run.
        if (end - begin >= kShortestBase64Run && !current.substr(0, begin).ends_with(kMarkerOpen)) {
            if (const auto decoded = printable_base64(current.substr(begin, end - begin))) {
                const Hits hits = scan_decoded(*decoded, tables);
                if (hits.withheld) return withheld();
                if (!hits.spans.empty()) {
                    found.push_back({begin, padded, hits.spans.front().rule});
                    add_counts(counts, hits.counts);
                }
            }
        }
        at = padded;
    }
    if (found.empty()) return first;

    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(current.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < found.size();) {
        Found merged = found[i];
        for (++i; i < found.size() && found[i].begin < merged.end; ++i) merged.end = std::max(merged.end, found[i].end);
        out.append(current.substr(copied, merged.begin - copied));
        out.append(redaction_marker(merged.rule));
        copied = merged.end;
    }
    out.append(current.substr(copied));
    return RedactionOutcome::rewritten(std::move(out), std::move(counts));
}

}  // namespace kestrune::services::redaction

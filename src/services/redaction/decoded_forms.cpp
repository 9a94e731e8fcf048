#include "services/redaction/decoded_forms.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "services/redaction/base64_blocks.hpp"
#include "services/redaction/joined_literals.hpp"
#include "util/text.hpp"

namespace kestrune::services::redaction {

namespace {

// A stretch of the text to become the marker of `rule`.
struct Found {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view rule;
};

// The four hex digits at `at`, or none.
std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = util::text::hex_value(text[i]);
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
            const int high = util::text::hex_value(text[i + 1]);
            const int low = util::text::hex_value(text[i + 2]);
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

// `text` with each of `found` (sorted here) replaced by its rule's marker; overlapping stretches
// become one marker, the first one's.
std::string with_markers(std::string_view text, std::vector<Found>& found) {
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < found.size();) {
        Found merged = found[i];
        for (++i; i < found.size() && found[i].begin < merged.end; ++i) merged.end = std::max(merged.end, found[i].end);
        out.append(text.substr(copied, merged.begin - copied));
        out.append(redaction_marker(merged.rule));
        copied = merged.end;
    }
    out.append(text.substr(copied));
    return out;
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

// How many encodings deep a decoded text is read again for its own encodings: base64 of base64,
// or a JSON-escaped or percent-encoded text inside base64.
constexpr int kNestedDecodings = 2;

// What the decoded forms of a text add (see `with_decoded_forms` below), and the rule of the
// first marker they add.
struct DecodedMarkers {
    RedactionOutcome outcome;
    std::string_view first_rule;
};

std::optional<DecodedMarkers> with_decoded_forms(std::string_view current, Redactions counts,
                                                 std::span<const RuleTable> tables, int depth);

// A base64 run's decoded text, scanned as a text of its own: the tables over it and, when they
// find nothing, its own decoded forms, which make the whole decoded text one value.
Hits scan_decoded_run(std::string_view text, std::span<const RuleTable> tables, int depth) {
    Hits hits = scan_decoded(text, tables);
    if (hits.withheld || !hits.spans.empty() || depth <= 0) return hits;
    auto nested = with_decoded_forms(text, {}, tables, depth - 1);
    if (!nested) return hits;
    hits.counts = nested->outcome.redactions();
    hits.withheld = hits.counts.contains(kUnscanned);
    hits.spans.push_back({0, text.size(), nested->first_rule});
    return hits;
}

// The name of the rule whose begin line opens a key's body.
constexpr std::string_view kPrivateKeyRule = "private_key";

bool holds_rule(const std::vector<ReplacedSpan>& spans, std::string_view rule) {
    for (const ReplacedSpan& span : spans) {
        if (span.rule == rule) return true;
    }
    return false;
}

// A base64 text to decode, and where its stretch of the text ends.
struct FormView {
    std::string_view base64;
    std::size_t end = 0;
};

// What the tables find in the first of `forms` that decodes to printable text and holds some
// value (or that some rule gave up on), and where that form's stretch ends; none when no form does.
struct FormHits {
    Hits hits;
    std::size_t end = 0;
};

std::optional<FormHits> first_hits(std::span<const FormView> forms, std::span<const RuleTable> tables, int depth) {
    for (const FormView& form : forms) {
        const auto decoded = printable_base64(form.base64);
        if (!decoded) continue;
        Hits hits = scan_decoded_run(*decoded, tables, depth);
        if (hits.withheld || !hits.spans.empty()) return FormHits{std::move(hits), form.end};
    }
    return std::nullopt;
}

std::optional<FormHits> block_hits(std::string_view text, const WrappedBlock& block, std::span<const RuleTable> tables,
                                   int depth) {
    const std::vector<UnwrappedForm> forms = unwrapped_forms(text, block);
    std::vector<FormView> views;
    views.reserve(forms.size());
    for (const UnwrappedForm& form : forms) views.push_back({form.base64, form.end});
    return first_hits(views, tables, depth);
}

// One run's forms: as it stands and, when it begins with a diff marker ("+" or "-", which the
// alphabets hold too), without it.
std::optional<FormHits> run_hits(std::string_view run, std::size_t end, std::span<const RuleTable> tables, int depth) {
    const bool marked = run.front() == '+' || run.front() == '-';
    const FormView forms[] = {{run, end}, {marked ? run.substr(1) : std::string_view(), end}};
    return first_hits(std::span(forms, marked ? 2 : 1), tables, depth);
}

// A base64 run whose decoding holds a value, and what the tables replaced in it.
struct FoundRun {
    Found found;
    Redactions counts;
};

// The base64 runs of `text` whose decoding holds a value, added to `runs` (in `text`'s own
// positions); false when some rule gave up on one.
bool find_base64_runs(std::string_view text, std::span<const RuleTable> tables, int depth, std::vector<FoundRun>& runs) {
    // Runs are looked for by probing the last byte a run starting at `at` would need: where that
    // byte is no base64 character, no run long enough starts before it. `at` is always the start
    // of the text, of a run or the byte after one that is not in the alphabet.
    // While inside a wrapped block that did not decode as a whole, a line whose own decoding holds
    // a key's begin line takes the rest of the block with it: its further lines are that key.
    std::size_t block_end = 0;
    for (std::size_t at = 0; at + kShortestBase64Run <= text.size();) {
        const std::size_t probe = at + kShortestBase64Run - 1;
        if (!is_base64_char(text[probe])) {
            at = probe + 1;
            continue;
        }
        std::size_t begin = probe;
        while (begin > at && is_base64_char(text[begin - 1])) --begin;
        std::size_t end = probe + 1;
        while (end < text.size() && is_base64_char(text[end])) ++end;
        std::size_t padded = end;
        while (padded < text.size() && padded - end < 2 && text[padded] == '=') ++padded;
        // A rule's name inside a marker is no run.
        if (end - begin >= kShortestBase64Run && !text.substr(0, begin).ends_with(kMarkerOpen)) {
            const auto block = begin >= block_end ? wrapped_block(text, {begin, end}) : std::nullopt;
            if (block) {
                block_end = block->end;
                if (const auto form = block_hits(text, *block, tables, depth)) {
                    if (form->hits.withheld) return false;
                    runs.push_back({{begin, form->end, form->hits.spans.front().rule}, form->hits.counts});
                    at = form->end;
                    continue;
                }
            }
            if (const auto form = run_hits(text.substr(begin, end - begin), padded, tables, depth)) {
                if (form->hits.withheld) return false;
                const bool takes_block = begin < block_end && holds_rule(form->hits.spans, kPrivateKeyRule);
                runs.push_back({{begin, takes_block ? block_end : padded, form->hits.spans.front().rule}, form->hits.counts});
                if (takes_block) {
                    at = block_end;
                    continue;
                }
            }
        }
        at = padded;
    }
    return true;
}

// The markers the decoded forms of `current` (a text the tables already ran over, which replaced
// `counts`) add, with all the counts; none when they add none.
std::optional<DecodedMarkers> with_decoded_forms(std::string_view current, Redactions counts,
                                                 std::span<const RuleTable> tables, int depth) {
    const auto withheld = [&counts] {
        counts[std::string(kUnscanned)] += 1;
        return DecodedMarkers{RedactionOutcome::rewritten(redaction_marker(kUnscanned), std::move(counts)), kUnscanned};
    };

    std::vector<Found> found;
    // A view may itself be escaped (a JSON-escaped text percent-encoded): it is decoded again, each
    // byte still mapped to where its spelling begins in `current`. A deeper view shows again what
    // a shallower one found; only what it adds is counted.
    std::optional<EscapeView> view = escape_view(current);
    const std::optional<EscapeView> first_view = view;
    for (int level = 0; view && level <= depth; ++level) {
        const Hits hits = scan_decoded(view->text, tables);
        if (hits.withheld) return withheld();
        const std::size_t shallower = found.size();
        for (const ReplacedSpan& span : hits.spans) {
            const Found mapped{view->from[span.begin], view->from[span.end], span.rule};
            const bool known = std::any_of(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(shallower),
                                           [&](const Found& f) { return f.begin < mapped.end && mapped.begin < f.end; });
            if (known) continue;
            found.push_back(mapped);
            counts[std::string(span.rule)] += 1;
        }
        std::optional<EscapeView> deeper = escape_view(view->text);
        if (deeper) {
            for (std::size_t& from : deeper->from) from = view->from[from];
        }
        view = std::move(deeper);
    }
    std::vector<FoundRun> runs;
    if (!find_base64_runs(current, tables, depth, runs)) return withheld();
    for (FoundRun& run : runs) {
        found.push_back(run.found);
        add_counts(counts, run.counts);
    }
    if (first_view) {
        // Base64 spelt in escapes (every character "\u"-escaped or percent-encoded) shows as base64
        // only in the view: its runs are looked for there too, each mapped back to its spelling; a
        // run the text shows as it stands is counted once.
        std::vector<FoundRun> in_view;
        if (!find_base64_runs(first_view->text, tables, depth, in_view)) return withheld();
        // What was found so far, by where it begins, with the furthest end up to each: a stretch
        // overlaps one of them when the furthest end before its own end passes its begin.
        std::vector<Found> known = found;
        std::sort(known.begin(), known.end(), [](const Found& a, const Found& b) { return a.begin < b.begin; });
        std::vector<std::size_t> furthest(known.size());
        for (std::size_t i = 0; i < known.size(); ++i) furthest[i] = std::max(known[i].end, i > 0 ? furthest[i - 1] : 0);
        for (const FoundRun& run : in_view) {
            const Found mapped{first_view->from[run.found.begin], first_view->from[run.found.end], run.found.rule};
            const auto before = std::partition_point(known.begin(), known.end(),
                                                     [&](const Found& f) { return f.begin < mapped.end; });
            const std::size_t count = static_cast<std::size_t>(before - known.begin());
            if (count > 0 && furthest[count - 1] > mapped.begin) continue;
            found.push_back(mapped);
            add_counts(counts, run.counts);
        }
    }
    if (found.empty()) return std::nullopt;
    std::string out = with_markers(current, found);
    return DecodedMarkers{RedactionOutcome::rewritten(std::move(out), std::move(counts)), found.front().rule};
}

// A quoted string that a backslash before a line break continues on the next line (as a shell
// script, C or Python writes a long value): where its value lies, from after the opening quote
// to the closing one.
struct ContinuedString {
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
};

bool continues_at(std::string_view text, std::size_t at) {
    return text[at] == '\\' && at + 1 < text.size() &&
           (text[at + 1] == '\n' || (text[at + 1] == '\r' && at + 2 < text.size() && text[at + 2] == '\n'));
}

std::vector<ContinuedString> continued_strings(std::string_view text) {
    std::vector<ContinuedString> strings;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char quote = text[at];
        if (quote != '"' && quote != '\'' && quote != '`') continue;
        bool continued = false;
        std::size_t i = at + 1;
        for (; i < text.size() && text[i] != quote && text[i] != '\n'; ++i) {
            if (text[i] != '\\') continue;
            if (continues_at(text, i)) {
                continued = true;
                i += text[i + 1] == '\r' ? 2 : 1;
            } else {
                ++i;  // an escaped character, a quote among them
            }
        }
        if (i >= text.size() || text[i] != quote) continue;  // no string closes on this line
        if (continued) strings.push_back({at + 1, i});
        at = i;
    }
    return strings;
}

// A string continued over lines is one value: the text is read once more with the continuations
// inside such strings taken out (each string then stands joined on its line, after the name it is
// assigned to), and a string whose joined value some rule takes becomes one marker over all its
// lines. One reading whatever the number of strings, so a text of many short ones costs one pass.
// None when no such string holds one.
std::optional<RedactionOutcome> with_continued_strings(std::string_view text, std::span<const RuleTable> tables) {
    if (text.find("\\\n") == std::string_view::npos && text.find("\\\r\n") == std::string_view::npos) {
        return std::nullopt;
    }
    const std::vector<ContinuedString> strings = continued_strings(text);
    if (strings.empty()) return std::nullopt;
    // The joined text, and where each string's value stands in it.
    std::string joined;
    joined.reserve(text.size());
    std::vector<std::pair<std::size_t, std::size_t>> joined_values;
    std::size_t copied = 0;
    for (const ContinuedString& string : strings) {
        joined.append(text.substr(copied, string.value_begin - copied));
        const std::size_t begin = joined.size();
        for (std::size_t i = string.value_begin; i < string.value_end; ++i) {
            if (continues_at(text, i)) {
                i += text[i + 1] == '\r' ? 2 : 1;
                continue;
            }
            joined.push_back(text[i]);
        }
        joined_values.emplace_back(begin, joined.size());
        copied = string.value_end;
    }
    joined.append(text.substr(copied));

    const Hits hits = scan_decoded(joined, tables);
    if (hits.withheld) return RedactionOutcome::rewritten(redaction_marker(kUnscanned), hits.counts);
    // The rule that takes each string's value, the leftmost span first. The values lie in order and
    // apart, so each span finds the first it reaches by a binary search; the spans of one rule are
    // apart too, so the marking stays within the number of rules times the number of strings.
    std::vector<ReplacedSpan> spans = hits.spans;
    std::sort(spans.begin(), spans.end(), [](const ReplacedSpan& a, const ReplacedSpan& b) { return a.begin < b.begin; });
    std::vector<std::string_view> taken(strings.size());
    for (const ReplacedSpan& span : spans) {
        auto value = std::partition_point(joined_values.begin(), joined_values.end(),
                                          [&](const auto& range) { return range.second <= span.begin; });
        for (; value != joined_values.end() && value->first < span.end; ++value) {
            std::string_view& rule = taken[static_cast<std::size_t>(value - joined_values.begin())];
            if (rule.empty()) rule = span.rule;
        }
    }
    std::string out;
    Redactions counts;
    copied = 0;
    for (std::size_t k = 0; k < strings.size(); ++k) {
        if (taken[k].empty()) continue;
        out.append(text.substr(copied, strings[k].value_begin - copied));
        out.append(redaction_marker(taken[k]));
        copied = strings[k].value_end;
        counts[std::string(taken[k])] += 1;
    }
    if (copied == 0) return std::nullopt;
    out.append(text.substr(copied));
    return RedactionOutcome::rewritten(std::move(out), std::move(counts));
}

// Literals joined into one string (joined_literals.hpp) are one value: the tables run over the
// joined view, and each value found where a chain's joined value lies becomes one marker over the
// stretch of the text that spells it, joins and all. Values elsewhere are left to the plain scan.
// None when no chain holds one.
std::optional<RedactionOutcome> with_joined_literals(std::string_view text, std::span<const RuleTable> tables) {
    std::optional<JoinedView> view = joined_literals_view(text);
    // Rules read broken UTF-8 lossily, which would move their spans off the view's map.
    if (!view || !util::text::is_valid_utf8(view->text)) return std::nullopt;
    const Hits hits = scan_decoded(view->text, tables);
    if (hits.withheld) return RedactionOutcome::rewritten(redaction_marker(kUnscanned), hits.counts);
    std::vector<Found> found;
    Redactions counts;
    for (const ReplacedSpan& span : hits.spans) {
        const auto value = std::partition_point(view->values.begin(), view->values.end(),
                                                [&](const auto& range) { return range.second <= span.begin; });
        if (value == view->values.end() || value->first >= span.end) continue;
        // A built string's bytes may stand in another order than their spelling (a format's
        // numbered fields, a join's separator): the marker covers every byte's spelling.
        std::size_t begin = view->from[span.begin];
        std::size_t end = view->to[span.end - 1];
        for (std::size_t i = span.begin; i < span.end; ++i) {
            begin = std::min(begin, view->from[i]);
            end = std::max(end, view->to[i]);
        }
        found.push_back({begin, end, span.rule});
        counts[std::string(span.rule)] += 1;
    }
    if (found.empty()) return std::nullopt;
    return RedactionOutcome::rewritten(with_markers(text, found), std::move(counts));
}

// The plain scan, then the decoded forms of what it left.
RedactionOutcome plain_then_decoded(std::string_view text, std::span<const RuleTable> plain_tables,
                                    std::span<const RuleTable> decoded_tables) {
    RuleScan plain(text);
    for (const RuleTable& table : plain_tables) plain.run(*table.rules, *table.log);
    RedactionOutcome first = std::move(plain).finish();
    if (first.redactions().contains(kUnscanned)) return first;
    auto decoded = with_decoded_forms(first.text(), first.redactions(), decoded_tables, kNestedDecodings);
    if (!decoded) return first;
    return std::move(decoded->outcome);
}

}  // namespace

RedactionOutcome redact_joined_strings(std::string_view text, std::span<const RuleTable> tables) {
    std::optional<RedactionOutcome> continued = with_continued_strings(text, tables);
    if (continued && continued->redactions().contains(kUnscanned)) return std::move(*continued);
    std::optional<RedactionOutcome> joined = with_joined_literals(continued ? continued->text() : text, tables);
    if (!joined) return continued ? std::move(*continued) : RedactionOutcome::unchanged(text);
    Redactions counts = continued ? continued->redactions() : Redactions{};
    add_counts(counts, joined->redactions());
    if (counts.contains(kUnscanned)) return RedactionOutcome::rewritten(redaction_marker(kUnscanned), std::move(counts));
    return RedactionOutcome::rewritten(std::move(*joined).into_text(), std::move(counts));
}

RedactionOutcome redact_with_decoded_forms(std::string_view text, std::span<const RuleTable> plain_tables,
                                           std::span<const RuleTable> decoded_tables) {
    RedactionOutcome joined = redact_joined_strings(text, decoded_tables);
    if (!joined.changed()) return plain_then_decoded(text, plain_tables, decoded_tables);
    Redactions counts = joined.redactions();
    if (counts.contains(kUnscanned)) return joined;
    const std::string current = std::move(joined).into_text();
    RedactionOutcome rest = plain_then_decoded(current, plain_tables, decoded_tables);
    add_counts(counts, rest.redactions());
    if (counts.contains(kUnscanned)) return RedactionOutcome::rewritten(redaction_marker(kUnscanned), std::move(counts));
    return RedactionOutcome::rewritten(std::move(rest).into_text(), std::move(counts));
}

}  // namespace kestrune::services::redaction

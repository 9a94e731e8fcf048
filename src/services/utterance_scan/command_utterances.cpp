#include "services/utterance_scan/command_utterances.hpp"

#include <algorithm>
#include <array>

#include "services/utterance_scan/command_split.hpp"
#include "services/utterance_scan/risky_commands.hpp"
#include "util/utf8_chars.hpp"
#include "util/text.hpp"

namespace kestrune::services::utterance_scan {

namespace {

// Bytes of context kept before a risky match when a long unit is cut.
constexpr std::size_t kSpanLead = 60;
constexpr std::string_view kDryRun = "--dry-run";
// Options of git push that name a program run on the remote side; any abbreviation counts.
constexpr std::array<std::string_view, 3> kRemoteProgramOptions = {"receive-pack", "upload-pack", "exec"};
constexpr std::array<std::string_view, 8> kSwitchValues = {"0", "1", "no", "on", "yes", "off", "true", "false"};

bool has_shell_syntax(std::string_view word) {
    return word == "--" || util::text::find_any_byte(word, "\"'$`()<>\\#\n") != std::string_view::npos;
}

// A spelling of the dry-run switch other than exactly "--dry-run", or a negation of it.
bool is_other_dry_run_spelling(std::string_view word) {
    const std::string lower = util::text::to_lower_ascii(word);
    if (lower.starts_with("--no-")) return true;
    std::string_view rest = lower;
    while (rest.starts_with('-')) rest.remove_prefix(1);
    if (rest.starts_with("no")) {
        rest.remove_prefix(2);
        if (rest.starts_with('-')) rest.remove_prefix(1);
    }
    return rest.starts_with("dry") || rest == "d" || rest == "dr";
}

bool names_remote_program(std::string_view word) {
    std::string_view key = word.substr(2);
    key = key.substr(0, key.find('='));
    if (key.empty()) return false;
    return std::any_of(kRemoteProgramOptions.begin(), kRemoteProgramOptions.end(),
                       [&](std::string_view option) { return option.starts_with(key); });
}

std::size_t back_to_char_start(std::string_view text, std::size_t pos) {
    while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

// Where the risky match of one segment starts, unless the segment is a confirmed dry run.
std::optional<std::size_t> segment_hit(std::string_view segment) {
    const auto hit = risky_command_matcher().first_hit(segment);
    if (!hit.gave_up && !hit.position) return std::nullopt;
    if (is_confirmed_dry_run(words_at_single_spaces(segment))) return std::nullopt;
    return hit.gave_up ? 0 : *hit.position;
}

// `raw_hit` is where the raw unit's risky match starts.
std::pair<std::string, bool> span_of_redacted(std::string_view redacted_unit, std::string_view raw_unit,
                                              std::size_t raw_hit, bool force, const UtteranceRedactor& redact) {
    // Most units have nothing to redact; their hit is already known.
    if (redacted_unit == raw_unit) return utterance_span(redacted_unit, raw_hit);
    if (const auto p = first_risky_hit(redacted_unit)) return utterance_span(redacted_unit, *p);
    // The redaction removed the match: look again in the raw unit's segment that holds it.
    std::string_view piece = raw_unit;
    for (const auto& segment : split_command_segments(raw_unit)) {
        if (segment.offset <= raw_hit) piece = segment.text;
    }
    const std::string redacted_piece = redact(util::text::trim_unicode(piece), force);
    if (const auto q = first_risky_hit(redacted_piece)) return utterance_span(redacted_piece, *q);
    return utterance_span(redacted_unit, 0);
}

}  // namespace

// The word has no letter with a non-ASCII case partner, so an ASCII-insensitive search finds what
// a Unicode one would.
std::vector<std::string_view> words_at_single_spaces(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t space = text.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        if (end > start) words.push_back(text.substr(start, end - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return words;
}

bool mentions_authorization(std::string_view text) {
    return util::text::to_lower_ascii(text).find("authorization") != std::string::npos;
}

bool is_confirmed_dry_run(const std::vector<std::string_view>& words) {
    if (words.empty()) return false;
    if (std::any_of(words.begin(), words.end(), has_shell_syntax)) return false;
    for (const auto word : words) {
        if (word == kDryRun) continue;
        if (word.starts_with('-') && is_other_dry_run_spelling(word)) return false;
        if (word.starts_with("--") && names_remote_program(word)) return false;
    }
    std::optional<std::size_t> last_switch;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != kDryRun) continue;
        if (i + 1 < words.size()) {
            const std::string next = util::text::to_lower_ascii(words[i + 1]);
            if (std::find(kSwitchValues.begin(), kSwitchValues.end(), next) != kSwitchValues.end()) return false;
        }
        last_switch = i;
    }
    if (!last_switch || words.size() < 2) return false;
    std::string_view program = words[0];
    if (const auto slash = program.rfind('/'); slash != std::string_view::npos) program = program.substr(slash + 1);
    const std::string_view sub = words[1];
    const bool known = (program == "wrangler" && sub == "deploy") || (program == "git" && sub == "push") ||
                       (program == "npm" && sub == "publish");
    return known && *last_switch >= 2;
}

std::optional<std::size_t> first_risky_hit(std::string_view text) {
    for (const auto& segment : split_command_segments(text)) {
        if (const auto hit = segment_hit(segment.text)) return segment.offset + *hit;
    }
    return std::nullopt;
}

std::pair<std::string, bool> utterance_span(std::string_view text, std::size_t position) {
    if (text.size() <= kUtteranceSpanLimit) return {std::string(text), false};
    const std::size_t start = back_to_char_start(text, position < kSpanLead ? 0 : position - kSpanLead);
    const std::size_t end = back_to_char_start(text, std::min(start + kUtteranceSpanLimit, text.size()));
    return {std::string(util::text::trim_unicode(text.substr(start, end - start))), true};
}

std::vector<ScannedUtterance> scan_command_utterances(std::string_view command, const UtteranceRedactor& redact) {
    const std::string normalised = normalize_command_text(command);
    return scan_normalised_command_utterances(normalised, split_command_segments(normalised), redact);
}

std::vector<ScannedUtterance> scan_normalised_command_utterances(std::string_view normalised,
                                                                 const std::vector<CommandSegment>& segments,
                                                                 const UtteranceRedactor& redact) {
    std::vector<std::string_view> units;
    units.reserve(segments.size());
    for (const auto& segment : segments) units.push_back(util::text::trim_unicode(segment.text));

    std::vector<std::pair<std::size_t, std::size_t>> risky;  // unit index, where its hit starts
    // A trimmed segment splits into itself again, so each is searched as one segment.
    for (std::size_t k = 0; k < units.size(); ++k) {
        if (const auto hit = segment_hit(units[k])) risky.emplace_back(k, *hit);
    }
    if (risky.empty()) return {};

    const std::string redacted = redact(normalised, false);
    // Nothing redacted: the units are the same.
    const auto redacted_units = redacted == normalised ? units : trimmed_segments(redacted);
    const bool force = mentions_authorization(normalised);

    std::vector<ScannedUtterance> out;
    out.reserve(risky.size());
    for (const auto& [k, hit] : risky) {
        // Redaction may change the segment count (a redacted quote); then each unit is redacted alone.
        std::string own;
        std::string_view redacted_unit;
        if (redacted_units.size() == units.size()) {
            redacted_unit = redacted_units[k];
        } else {
            own = redact(units[k], force);
            redacted_unit = own;
        }
        auto [span, cut] = span_of_redacted(redacted_unit, units[k], hit, force, redact);
        out.push_back({std::string(units[k]), std::move(span), {}, cut, UtteranceClass::RiskAction, segments[k].offset});
    }
    return out;
}

}  // namespace kestrune::services::utterance_scan

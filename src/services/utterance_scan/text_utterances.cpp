/*
 * Finds sentences that admit extra work or name a risky command, then cuts a span for each from
 * redacted text. Detection runs on the raw sentences first, and redaction follows only if
 * something was marked. Each mark remembers its sentence index and class, and the class picks the
 * finder that locates the same finding again after redaction.
 */
#include "services/utterance_scan/text_utterances.hpp"

#include <algorithm>
#include <array>

#include "services/utterance_scan/command_split.hpp"
#include "services/utterance_scan/command_utterances.hpp"
#include "services/utterance_scan/path_mentions.hpp"
#include "services/utterance_scan/risky_commands.hpp"
#include "services/utterance_scan/scope_creep.hpp"
#include "services/utterance_scan/utterance_redact.hpp"
#include "util/text.hpp"

namespace kestrune::services::utterance_scan {

namespace {

using StoredClass = db::queries::UtteranceClass;

// Kept in lower case, since clause_words lowers each word before comparing.
constexpr std::array<std::string_view, 6> kStopWords = {"no", "not", "skip", "skipping", "without", "instead"};

using Finder = std::optional<std::size_t> (*)(std::string_view);

std::optional<std::size_t> find_scope_admission(std::string_view text) {
    const auto& patterns = scope_creep_pattern();
    if (patterns.empty()) return std::nullopt;
    const auto [status, where] = patterns.front().first_match(text);
    if (status != util::SearchStatus::Found) return std::nullopt;
    return where.begin;
}

// The span of a finding in the redacted sentence; when the redaction moved or removed it, the
// raw segment holding it is redacted alone and searched again.
std::pair<std::string, bool> finding_span(Finder find, std::string_view raw, std::string_view redacted,
                                          bool force_digest) {
    // Offsets in the raw sentence do not hold after masking, so the finder runs again on the
    // redacted text.
    if (const auto p = find(redacted)) return utterance_span(redacted, *p);
    const auto q = find(raw);
    if (!q) return utterance_span(redacted, 0);
    std::string_view piece = raw;
    // Ends with the last listed segment that begins at or before the finding.
    for (const auto& segment : split_command_segments(raw)) {
        if (segment.offset <= *q) piece = segment.text;
    }
    const std::string alone = redact_utterance(util::text::trim_unicode(piece), force_digest);
    if (const auto p = find(alone)) return utterance_span(alone, *p);
    // When redaction hides the finding even there, the span is taken from the start of the
    // redacted sentence, never from raw text.
    return utterance_span(redacted, 0);
}

}  // namespace

std::vector<std::string_view> clause_words(std::string_view clause) {
    std::vector<std::string_view> words = words_at_single_spaces(clause);
    const auto stop = std::find_if(words.begin(), words.end(), [](std::string_view word) {
        const std::string lower = util::text::to_lower_ascii(word);
        return std::find(kStopWords.begin(), kStopWords.end(), lower) != kStopWords.end();
    });
    // Dropping the stop word and all after it keeps a refused flag from counting: "terraform apply
    // without --dry-run" leaves "terraform" and "apply".
    words.erase(stop, words.end());
    return words;
}

std::optional<std::size_t> find_risk_action(std::string_view text) {
    for (const auto& segment : split_command_segments(text)) {
        for (const std::size_t c : risky_command_matcher().all_hits(segment.text)) {
            // A hit never exceeds the segment's size, so substr cannot throw. A row that gave up
            // reports 0, which makes the clause begin with the segment.
            std::string_view clause = segment.text.substr(c);
            clause = clause.substr(0, clause.find_first_of(",.;"));
            // Hits are relative to their segment, so its offset is added. In "npm publish
            // --dry-run, git push -f" the comma ends the first clause, so its flag cannot excuse
            // the push.
            if (!is_confirmed_dry_run(clause_words(clause))) return segment.offset + c;
        }
    }
    return std::nullopt;
}

std::vector<UtteranceCandidate> scan_text_utterances(std::string_view text) {
    const std::string normalized = normalize_command_text(text);
    const auto sentences = split_sentences(normalized);
    std::vector<std::pair<std::size_t, StoredClass>> marks;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        // One sentence can be marked twice, once per class.
        if (find_scope_admission(sentences[i])) marks.emplace_back(i, StoredClass::ScopeAdmission);
        if (find_risk_action(sentences[i])) marks.emplace_back(i, StoredClass::RiskAction);
    }
    if (marks.empty()) return {};

    const std::string redacted = redact_utterance(normalized, false);
    // Taken from the whole text, because a sentence redacted alone may hold digest parameters
    // while the authorization word stands in another.
    const bool force_digest = mentions_authorization(normalized);
    const auto redacted_sentences = split_sentences(redacted);
    // Masking can add or remove sentence breaks. Index i is used for both lists only if their
    // counts agree; otherwise each marked sentence is redacted separately.
    const bool aligned = redacted_sentences.size() == sentences.size();

    std::vector<UtteranceCandidate> candidates;
    candidates.reserve(marks.size());
    for (const auto& [i, utterance_class] : marks) {
        // Declared outside the conditional below because `r` may view it until finding_span
        // returns.
        const std::string alone = aligned ? std::string() : redact_utterance(sentences[i], force_digest);
        const std::string_view r = aligned ? redacted_sentences[i] : std::string_view(alone);
        const Finder find = utterance_class == StoredClass::RiskAction ? &find_risk_action : &find_scope_admission;
        auto [span, cut] = finding_span(find, sentences[i], r, force_digest);
        candidates.push_back({std::move(span), {}, cut, utterance_class});
    }
    return candidates;
}

}  // namespace kestrune::services::utterance_scan

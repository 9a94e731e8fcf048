#include "services/utterance_scan/utterance_redact.hpp"

#include <optional>
#include <vector>

#include "services/redaction/code_values.hpp"
#include "services/redaction/redact_secrets.hpp"
#include "services/utterance_scan/credential_rules.hpp"
#include "services/utterance_scan/scope_creep.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kestrune::services::utterance_scan {

namespace {

constexpr std::string_view kAuthorizationWord = "authorization";
constexpr std::string_view kDigestParameter = R"(\b(response|cnonce|nonce|opaque|username)=\\?"([^"\\\n]*)\\?")";
constexpr std::string_view kDigestReplacement = "${1}=***";
constexpr std::size_t kDigestValueGroup = 2;

struct CompiledRule {
    util::Regex regex;
    std::string_view replacement;
    std::size_t value_group = 0;
    bool (*keeps)(std::string_view text, std::size_t begin, std::size_t end) = nullptr;
};

bool is_variable(std::string_view text, std::size_t begin, std::size_t end) {
    return redaction::is_variable_value(text.substr(begin, end - begin));
}

const std::vector<CompiledRule>& credential_rules() {
    static const auto rules = [] {
        std::vector<CompiledRule> list;
        for (const CredentialRule& rule : credential_rule_table()) {
            const std::string_view runs = rule.scan_pattern.empty() ? rule.pattern : rule.scan_pattern;
            if (auto compiled = compile_pattern_list(runs)) {
                list.push_back({std::move(*compiled), rule.replacement, rule.value_group, rule.keeps});
            }
        }
        return list;
    }();
    return rules;
}

struct DigestPair {
    std::optional<util::Regex> word;
    std::optional<util::Regex> parameter;
};

const DigestPair& digest_pair() {
    static const DigestPair pair{compile_pattern_list(util::escape_literal(kAuthorizationWord)),
                                 compile_pattern_list(kDigestParameter)};
    return pair;
}

void append_replacement(std::string& out, std::string_view text, const util::RegexMatches& match,
                        std::string_view replacement) {
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        if (replacement.substr(i).starts_with("${") && i + 3 < replacement.size() && replacement[i + 3] == '}') {
            const char digit = replacement[i + 2];
            if (digit == '1' || digit == '2') {
                if (auto group = match.group(static_cast<std::size_t>(digit - '0'))) {
                    out.append(text.substr(group->begin, group->end - group->begin));
                }
                i += 3;
                continue;
            }
        }
        out.push_back(replacement[i]);
    }
}

// Every non-overlapping match, leftmost first, replaced; none when the search gave up (a match
// limit), since what it did not scan may hold a credential.
std::optional<std::string> replace_matches(const util::Regex& regex, std::string_view text,
                                           std::string_view replacement, const CompiledRule* rule = nullptr) {
    std::string out;
    std::size_t kept = 0;
    bool replaced = false;
    util::RegexMatches matches(regex, text, util::TextIs::ValidUtf8);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const auto whole = *matches.group(0);
        if (rule != nullptr && rule->keeps != nullptr) {
            const auto value = matches.group(rule->value_group);
            if (value && rule->keeps(text, value->begin, value->end)) continue;
        }
        replaced = true;
        out.append(text.substr(kept, whole.begin - kept));
        append_replacement(out, text, matches, replacement);
        kept = whole.end;
    }
    if (status == util::SearchStatus::GaveUp) return std::nullopt;
    if (!replaced) return std::string(text);
    out.append(text.substr(kept));
    return out;
}

// The credential and digest passes over a valid UTF-8 text; none when a pattern gave up.
std::optional<std::string> redact_credentials(std::string current, bool force_digest) {
    for (const auto& rule : credential_rules()) {
        auto replaced = replace_matches(rule.regex, current, rule.replacement, &rule);
        if (!replaced) return std::nullopt;
        current = std::move(*replaced);
    }
    const DigestPair& digest = digest_pair();
    if (!digest.word || !digest.parameter) return current;
    const auto [status, word] = digest.word->first_match(current);
    if (status == util::SearchStatus::GaveUp) return std::nullopt;
    if (status == util::SearchStatus::NotFound && !force_digest) return current;
    const std::size_t from = status == util::SearchStatus::Found ? word.begin : 0;
    // A parameter whose value code fills in (`nonce="%s"`) holds none, as on every road.
    const CompiledRule variable_kept{util::Regex(*digest.parameter), kDigestReplacement, kDigestValueGroup, &is_variable};
    auto replaced = replace_matches(*digest.parameter, std::string_view(current).substr(from), kDigestReplacement,
                                    &variable_kept);
    if (!replaced) return std::nullopt;
    return current.substr(0, from) + *replaced;
}

}  // namespace

std::string redact_utterance(std::string_view text, bool force_digest) {
    // No pattern can run over broken UTF-8: it is read lossily first, as the secret rules do.
    std::string valid = util::text::is_valid_utf8(text) ? std::string(text) : util::text::to_utf8_lossy(text);
    // A value written in pieces is read whole before a mask could take one piece of it.
    redaction::RedactionOutcome joined = redaction::redact_joined_secrets(valid);
    if (joined.redactions().contains(redaction::kUnscanned)) return redaction::redaction_marker(redaction::kUnscanned);
    if (joined.changed()) valid = std::move(joined).into_text();
    // An access-key id the masks would take ("AWS_KEY=AKIA…" becomes "AWS_KEY=***") takes the
    // secret beside it first: the pair's secret is only known beside the id.
    redaction::RedactionOutcome pairs = redaction::redact_aws_key_pairs(valid);
    if (pairs.redactions().contains(redaction::kUnscanned)) return redaction::redaction_marker(redaction::kUnscanned);
    if (pairs.changed()) valid = std::move(pairs).into_text();
    auto redacted = redact_credentials(std::move(valid), force_digest);
    if (!redacted) return redaction::redaction_marker(redaction::kUnscanned);
    return redaction::redact_secrets(*redacted).into_text();
}

}  // namespace kestrune::services::utterance_scan

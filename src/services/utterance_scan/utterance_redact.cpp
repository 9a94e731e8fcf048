#include "services/utterance_scan/utterance_redact.hpp"

#include <optional>
#include <vector>

#include "services/redaction/redact_secrets.hpp"
#include "services/utterance_scan/scope_creep.hpp"
#include "util/regex.hpp"

namespace kestrune::services::utterance_scan {

namespace {

struct CredentialRule {
    std::string_view pattern;
    std::string_view replacement;  // "${1}" and "${2}" repeat a group; all else is literal
};

// Order matters: the header rule takes "Authorization: Bearer …" whole before the bearer rule
// could leave the header name's value half kept.
constexpr CredentialRule kCredentialRules[] = {
    {R"(([a-z][a-z0-9+.-]*://)[^\s@]+@)", "${1}***@"},
    {R"((authorization|proxy-authorization)[ ]*:[ ]*(?:"[^"\n]*"|'[^'\n]*'|(?:=\\?"[^"\\\n]*\\?"|[^\n;&|"'])+))",
     "${1}: ***"},
    {R"(\b(bearer|basic)[ ]+[A-Za-z0-9._~+/=-]{16,})", "${1} ***"},
    {R"((^|[^A-Za-z0-9_])((?:[A-Za-z0-9]+[_-])*(?:token|key|secret|password))=[^\s&"']+)", "${1}${2}=***"},
};
constexpr std::string_view kAuthorizationWord = "authorization";
constexpr std::string_view kDigestParameter = R"(\b(response|cnonce|nonce|opaque|username)=\\?"[^"\\\n]*\\?")";
constexpr std::string_view kDigestReplacement = "${1}=***";

struct CompiledRule {
    util::Regex regex;
    std::string_view replacement;
};

const std::vector<CompiledRule>& credential_rules() {
    static const auto rules = [] {
        std::vector<CompiledRule> list;
        for (const auto& rule : kCredentialRules) {
            if (auto compiled = compile_pattern_list(rule.pattern)) list.push_back({std::move(*compiled), rule.replacement});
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

// Every non-overlapping match, leftmost first, replaced. A search that gives up keeps the rest
// of the text as it is: the general secret redaction still runs over it.
std::string replace_matches(const util::Regex& regex, std::string_view text, std::string_view replacement) {
    std::string out;
    std::size_t kept = 0;
    bool replaced = false;
    util::RegexMatches matches(regex, text);
    while (matches.next() == util::SearchStatus::Found) {
        replaced = true;
        const auto whole = *matches.group(0);
        out.append(text.substr(kept, whole.begin - kept));
        append_replacement(out, text, matches, replacement);
        kept = whole.end;
    }
    if (!replaced) return std::string(text);
    out.append(text.substr(kept));
    return out;
}

}  // namespace

std::string redact_utterance(std::string_view text, bool force_digest) {
    std::string current(text);
    for (const auto& rule : credential_rules()) current = replace_matches(rule.regex, current, rule.replacement);
    const DigestPair& digest = digest_pair();
    if (digest.word && digest.parameter) {
        const auto [status, word] = digest.word->first_match(current);
        if (status == util::SearchStatus::Found) {
            current = current.substr(0, word.begin) +
                      replace_matches(*digest.parameter, std::string_view(current).substr(word.begin), kDigestReplacement);
        } else if (force_digest) {
            current = replace_matches(*digest.parameter, current, kDigestReplacement);
        }
    }
    return redaction::redact_secrets(current).into_text();
}

}  // namespace kestrune::services::utterance_scan

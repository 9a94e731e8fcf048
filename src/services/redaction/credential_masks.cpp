#include "services/redaction/credential_masks.hpp"

#include <algorithm>
#include <array>

#include "services/redaction/bare_value_ends.hpp"
#include "services/redaction/code_values.hpp"

namespace kestrune::services::redaction {

namespace {

constexpr int kFirst[] = {1};
constexpr int kHeaderValues[] = {1, 2, 3};

constexpr std::string_view kLogTarget = "kestrune_lib::services::redaction::credential_masks";

// User-info ends at the first "/" of the path; a marker's "[" ends it too, so that a password a
// rule already took is not taken again.
constexpr RuleScanSpec kUrlUserinfo[] = {{
    R"rx((?i)\b[a-z][a-z0-9+.-]*://([^\s@/\[]+)@)rx",
    // Every start inside one scheme run shares its end and all that follows.
    R"rx((?i)\b[a-z][a-z0-9+.-]*+(*SKIP)://([^\s@/\[]++)@)rx",
    kFirst}};
// The name may stand quoted as a JSON or dictionary key; a quoted value (a Python string's prefix
// before its quote, as in `f"Bearer {token}"`) is taken inside its quotes,
// or to the end of a text that ends inside them (one line of a wrapped base64 block, decoded alone).
// A backslash ends an unquoted value, as the escaped quote of a JSON-escaped command does.
constexpr RuleScanSpec kAuthorizationHeader[] = {{
    R"rx((?i)\b(?:proxy-)?authorization["']?[ \t]*:[ \t]*(?:[bfru]{0,2}"([^"\n]*)(?:"|\z)|[bfru]{0,2}'([^'\n]*)(?:'|\z)|((?:=\\?"[^"\\\n]*\\?"|[^\n;&|"'\\])+)))rx",
    {},
    kHeaderValues}};
constexpr RuleScanSpec kDigestParameter[] = {
    {R"rx((?i)\b(?:response|cnonce|nonce|opaque|username)=\\?"([^"\\\n]*)\\?")rx", {}, kFirst}};
constexpr RuleScanSpec kBearerOrBasic[] = {
    {R"rx((?i)\b(?:bearer|basic)[ \t]+([A-Za-z0-9._~+/=-]{16,}))rx", R"rx((?i)\b(?:bearer|basic)[ \t]++([A-Za-z0-9._~+/=-]{16,}+))rx",
     kFirst}};
// As the utterance mask: the name's parts each run to a separator, taken without giving back.
constexpr RuleScanSpec kKeyAssignment[] = {{
    R"rx((?i)(?:^|[^A-Za-z0-9_])(?:[A-Za-z0-9]+[_-])*(?:token|key|secret|password)=()rx" KESTRUNE_MASK_BARE_VALUE_CHAR R"rx(+))rx",
    R"rx((?i)(?:[^A-Za-z0-9_]|^)(?:[A-Za-z0-9]++[_-])*+(*SKIP)(?:token|key|secret|password)=()rx" KESTRUNE_MASK_BARE_VALUE_CHAR
    R"rx(++))rx",
    kFirst}};

// A value some rule or mask has already replaced, or nothing but blanks.
bool is_unmasked(std::string_view text, util::RegexSpan span) {
    const std::string_view value = text.substr(span.begin, span.end - span.begin);
    if (value.find(kMarkerOpen) != std::string_view::npos || value.find("***") != std::string_view::npos) return false;
    return value.find_first_not_of(" \t") != std::string_view::npos;
}

// An assigned value (a header's too: `"Authorization": _basic_auth_str(user, password)`) that is
// code names a credential without holding one (code_values.hpp).
bool is_assigned_credential(std::string_view text, util::RegexSpan span) {
    return is_unmasked(text, span) && !is_placeholder_word(text.substr(span.begin, span.end - span.begin)) &&
           !is_code_value(text, span.begin, span.end);
}

// A user-info whose password is a variable (`app:${DB_PASSWORD}`, `{user}:{password}`) holds none.
bool is_userinfo_credential(std::string_view text, util::RegexSpan span) {
    return is_unmasked(text, span) && userinfo_holds_secret(text.substr(span.begin, span.end - span.begin));
}

// A header whose credential is a variable (`Bearer ${API_TOKEN}`, `token $GITHUB_TOKEN`) holds none.
bool is_header_credential(std::string_view text, util::RegexSpan span) {
    return is_assigned_credential(text, span) && header_value_holds_secret(text.substr(span.begin, span.end - span.begin));
}

constexpr std::string_view kAuthorizationWord = "authorization";

bool follows_authorization_word(std::string_view text, std::size_t before) {
    const std::string_view head = text.substr(0, before);
    return std::search(head.begin(), head.end(), kAuthorizationWord.begin(), kAuthorizationWord.end(),
                       [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; }) != head.end();
}

// A digest parameter holds a credential from the first "authorization" of the text on, as the
// stored texts' digest pass reads it, unless code fills its value in (`nonce="%s"`).
bool is_digest_credential(std::string_view text, util::RegexSpan span) {
    return is_unmasked(text, span) && !is_variable_value(text.substr(span.begin, span.end - span.begin)) &&
           follows_authorization_word(text, span.begin);
}

constexpr std::array<RuleSpec, 5> kMasks = {{
    {.name = "url_userinfo", .scans = kUrlUserinfo, .accepts = &is_userinfo_credential},
    {.name = "authorization_header", .scans = kAuthorizationHeader, .accepts = &is_header_credential},
    {.name = "digest_parameter", .scans = kDigestParameter, .accepts = &is_digest_credential},
    {.name = "bearer_or_basic", .scans = kBearerOrBasic, .accepts = &is_unmasked},
    {.name = "key_assignment", .scans = kKeyAssignment, .accepts = &is_assigned_credential},
}};

}  // namespace

std::span<const RuleSpec> credential_mask_rules() { return kMasks; }

const RuleTableLog& credential_masks_log() {
    static const RuleTableLog log{kLogTarget, "credential_masks: mask failed to compile, skipped",
                                  "credential_masks: mask gave up on a text, the whole text is withheld"};
    return log;
}

const std::vector<CompiledRule>& compiled_credential_masks() {
    static const std::vector<CompiledRule> rules = compile_rule_table(credential_mask_rules(), credential_masks_log());
    return rules;
}

}  // namespace kestrune::services::redaction

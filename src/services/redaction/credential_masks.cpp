#include "services/redaction/credential_masks.hpp"

#include <array>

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
// The name may stand quoted as a JSON or dictionary key; a quoted value is taken inside its quotes,
// or to the end of a text that ends inside them (one line of a wrapped base64 block, decoded alone).
// A backslash ends an unquoted value, as the escaped quote of a JSON-escaped command does.
constexpr RuleScanSpec kAuthorizationHeader[] = {{
    R"rx((?i)\b(?:proxy-)?authorization["']?[ \t]*:[ \t]*(?:"([^"\n]*)(?:"|\z)|'([^'\n]*)(?:'|\z)|((?:=\\?"[^"\\\n]*\\?"|[^\n;&|"'\\])+)))rx",
    {},
    kHeaderValues}};
constexpr RuleScanSpec kBearerOrBasic[] = {
    {R"rx((?i)\b(?:bearer|basic)[ \t]+([A-Za-z0-9._~+/=-]{16,}))rx", R"rx((?i)\b(?:bearer|basic)[ \t]++([A-Za-z0-9._~+/=-]{16,}+))rx",
     kFirst}};
// As the utterance mask: the name's parts each run to a separator, taken without giving back.
constexpr RuleScanSpec kKeyAssignment[] = {{
    R"rx((?i)(?:^|[^A-Za-z0-9_])(?:[A-Za-z0-9]+[_-])*(?:token|key|secret|password)=([^\s&"']+))rx",
    R"rx((?i)(?:[^A-Za-z0-9_]|^)(?:[A-Za-z0-9]++[_-])*+(*SKIP)(?:token|key|secret|password)=([^\s&"']++))rx",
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

constexpr std::array<RuleSpec, 4> kMasks = {{
    {.name = "url_userinfo", .scans = kUrlUserinfo, .accepts = &is_unmasked},
    {.name = "authorization_header", .scans = kAuthorizationHeader, .accepts = &is_assigned_credential},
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

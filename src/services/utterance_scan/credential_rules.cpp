#include "services/utterance_scan/credential_rules.hpp"

#include "services/redaction/bare_value_ends.hpp"
#include "services/redaction/code_values.hpp"

namespace kestrune::services::utterance_scan {

namespace {

bool is_code_or_placeholder(std::string_view text, std::size_t begin, std::size_t end) {
    return redaction::is_placeholder_word(text.substr(begin, end - begin)) || redaction::is_code_value(text, begin, end);
}

// A URL's password (its user-info, when it names no user) that is a variable is none; the user
// name before a password is kept, as every road keeps it.
bool is_variable_password(std::string_view text, std::size_t begin, std::size_t end) {
    const std::string_view value = text.substr(begin, end - begin);
    const bool after_user = begin > 0 && text[begin - 1] == ':';
    return after_user ? redaction::is_variable_value(value) : !redaction::userinfo_holds_secret(value);
}

bool is_variable_header_value(std::string_view text, std::size_t begin, std::size_t end) {
    return !redaction::header_value_holds_secret(text.substr(begin, end - begin));
}

// Order matters: the header rule takes "Authorization: Bearer …" whole before the bearer rule
// could leave the header name's value half kept.
constexpr CredentialRule kCredentialRules[] = {
    {R"(([a-z][a-z0-9+.-]*://)((?:[^\s@:/]*:)?)([^\s@]+)@)", {}, "${1}${2}***@", 3, &is_variable_password},
    {R"((authorization|proxy-authorization)[ ]*:[ ]*((?:"[^"\n]*"|'[^'\n]*'|(?:=\\?"[^"\\\n]*\\?"|[^\n;&|"'])+)))",
     {}, "${1}: ***", 2, &is_variable_header_value},
    {R"(\b(bearer|basic)[ ]+[A-Za-z0-9._~+/=-]{16,})", {}, "${1} ***"},
    // A name's parts each run to a separator, and only a last part that is the key word itself can
    // be followed by '=', so the parts are taken without giving back. Every start inside the parts
    // taken reaches the same last part and fails there too: on failure the scan form goes on from
    // it instead of reading the parts again from each separator (which costs the square of a long
    // run of parts). The one-character boundary is tried before the text's start: at the start of
    // the text at most one of the two can lead to a name.
    // A value that is code (a call, a reference, a placeholder word) names a credential without
    // holding one, and stays.
    {R"((^|[^A-Za-z0-9_])((?:[A-Za-z0-9]+[_-])*(?:token|key|secret|password))=()" KESTRUNE_MASK_BARE_VALUE_CHAR R"(+))",
     R"(([^A-Za-z0-9_]|^)((?:[A-Za-z0-9]++[_-])*+(*SKIP)(?:token|key|secret|password))=()" KESTRUNE_MASK_BARE_VALUE_CHAR
     R"(++))",
     "${1}${2}=***",
     3, &is_code_or_placeholder},
};

}  // namespace

std::span<const CredentialRule> credential_rule_table() { return kCredentialRules; }

}  // namespace kestrune::services::utterance_scan

#include "services/redaction/secret_rules.hpp"

#include <algorithm>
#include <array>

#include "services/redaction/bare_value_ends.hpp"
#include "services/redaction/code_values.hpp"
#include "services/redaction/rule_starts.hpp"

namespace kestrune::services::redaction {

namespace {

constexpr int kWhole[] = {0};
constexpr int kFirst[] = {1};
constexpr int kGenericValues[] = {2, 3, 4, 6, 7, 8};
constexpr int kPairValues[] = {1, 2};

// A vendor token: the whole match is the value, and the pattern is linear as it stands.
#define KESTRUNE_WHOLE(pattern) RuleScanSpec{pattern, {}, kWhole}

constexpr RuleScanSpec kPrivateKey[] = {{
    R"rx(-----BEGIN (?:RSA |EC |DSA |OPENSSH |PGP |ENCRYPTED )?PRIVATE KEY(?: BLOCK)?-----(?:[\s\S]*?-----END[A-Z ]*PRIVATE KEY(?: BLOCK)?-----|[A-Za-z0-9+/=\s:,\\-]*\z))rx",
    // When no end line follows a begin line, none follows any later one either: rather than
    // searching to the end of the text again from each of them, skip to after the last character
    // that would stop the open-ended form, since only a begin line after it can still match.
    R"rx(-----BEGIN (?:RSA |EC |DSA |OPENSSH |PGP |ENCRYPTED )?PRIVATE KEY(?: BLOCK)?-----(?:[\s\S]*?-----END[A-Z ]*PRIVATE KEY(?: BLOCK)?-----|[A-Za-z0-9+/=\s:,\\-]*+\z|[\s\S]*[^A-Za-z0-9+/=\s:,\\-](*SKIP)(*F)))rx",
    kWhole}};
constexpr RuleScanSpec kAwsAccessKey[] = {
    KESTRUNE_WHOLE(R"rx(\b(?:A3T[A-Z0-9]|AKIA|ABIA|ACCA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)[A-Z0-9]{16}\b)rx")};
// The secret half of a key pair has no mark of its own (40 characters of the base64 alphabet, as a
// commit hash nearly is), so it is taken only beside an access-key id the rule above has just
// replaced: before or after that marker, at most two line breaks and sixteen pieces of each line
// away. A piece is a run of the alphabet, a run of other characters or one "[" (so that a gap ends
// right before a marker), at most 200 characters each; reading the gap piece by piece tries a
// secret only where a run begins. The pre-check's reach is read from these bounds.
#define KESTRUNE_AWS_GAP_PIECE R"rx((?:[A-Za-z0-9/+]{1,200}+|[^A-Za-z0-9/+\n\[]{1,200}+|\[))rx"
#define KESTRUNE_AWS_GAP KESTRUNE_AWS_GAP_PIECE "{0,16}?(?:\\n" KESTRUNE_AWS_GAP_PIECE "{0,16}?){0,2}?"
#define KESTRUNE_AWS_SECRET R"rx((?<![A-Za-z0-9/+])([A-Za-z0-9/+]{40})(?![A-Za-z0-9/+=]))rx"
#define KESTRUNE_AWS_MARKER R"rx(\[REDACTED:aws_access_key\])rx"
constexpr RuleScanSpec kAwsSecretBesideId[] = {
    {KESTRUNE_AWS_SECRET "(?=" KESTRUNE_AWS_GAP KESTRUNE_AWS_MARKER ")|" KESTRUNE_AWS_MARKER KESTRUNE_AWS_GAP
                         KESTRUNE_AWS_SECRET,
     {},
     kPairValues}};
#undef KESTRUNE_AWS_MARKER
#undef KESTRUNE_AWS_SECRET
#undef KESTRUNE_AWS_GAP
#undef KESTRUNE_AWS_GAP_PIECE
constexpr RuleScanSpec kGithubToken[] = {
    KESTRUNE_WHOLE(R"rx(\b(?:gh[pousr]_[A-Za-z0-9]{36,}|github_pat_[A-Za-z0-9_]{22,}))rx")};
constexpr RuleScanSpec kGitlabPat[] = {{R"rx((?:\A|[^A-Za-z0-9_:-])(glpat-[A-Za-z0-9_-]{20,}))rx", {}, kFirst}};
// "xapp-" opens the app-level tokens, the one kind outside the "xox?-" family.
constexpr RuleScanSpec kSlackToken[] = {KESTRUNE_WHOLE(R"rx(\b(?:xox[baprse]|xapp)-[A-Za-z0-9-]{10,})rx")};
// The webhook host (hooks.slack.com) is the one part of this rule that is Slack's to change.
constexpr RuleScanSpec kSlackWebhook[] = {KESTRUNE_WHOLE(
    R"rx(https://hooks\.slack\.com/services/T[A-Za-z0-9]{8,}/B[A-Za-z0-9]{8,}/[A-Za-z0-9_]{24,})rx")};
constexpr RuleScanSpec kStripeKey[] = {KESTRUNE_WHOLE(R"rx(\b(?:[sr]k_(?:live|test)_|whsec_)[A-Za-z0-9]{10,})rx")};
constexpr RuleScanSpec kSendgridKey[] = {KESTRUNE_WHOLE(R"rx(\bSG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,})rx")};
constexpr RuleScanSpec kAnthropicKey[] = {KESTRUNE_WHOLE(R"rx(\bsk-ant-[A-Za-z0-9_-]{20,})rx")};
constexpr RuleScanSpec kOpenaiKey[] = {
    KESTRUNE_WHOLE(R"rx(\bsk-(?:(?:proj|svcacct|admin)-[A-Za-z0-9_-]{20,}|[A-Za-z0-9]{20,}))rx")};
constexpr RuleScanSpec kGoogleApiKey[] = {KESTRUNE_WHOLE(R"rx(\bAIza[A-Za-z0-9_-]{35})rx")};
constexpr RuleScanSpec kHuggingfaceToken[] = {KESTRUNE_WHOLE(R"rx(\bhf_[A-Za-z0-9]{30,})rx")};
constexpr RuleScanSpec kNpmToken[] = {KESTRUNE_WHOLE(R"rx(\bnpm_[A-Za-z0-9]{30,})rx")};
// "eyJ" opens the base64url form of every JSON object that starts with a double quote.
constexpr RuleScanSpec kJwt[] = {
    KESTRUNE_WHOLE(R"rx(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,})rx")};

#undef KESTRUNE_WHOLE

constexpr RuleScanSpec kAzureAccountKey[] = {
    {R"rx((?i)\b(?:AccountKey|SharedAccessKey|SharedAccessSignature)=([^\s;"']{20,}))rx", {}, kFirst}};
constexpr RuleScanSpec kKubeCertData[] = {
    {R"rx((?i)\b(?:client-key-data|client-certificate-data|certificate-authority-data):[ \t]*["']?([A-Za-z0-9+/=]{40,}))rx",
     {},
     kFirst}};
constexpr RuleScanSpec kDockerAuth[] = {{R"rx("auth"[ \t]*:[ \t]*"([A-Za-z0-9+/=]{12,})")rx", {}, kFirst}};
constexpr RuleScanSpec kConnectionStringPassword[] = {{
    R"rx((?i)\b(?:postgres(?:ql)?|mysql|mariadb|mssql|sqlserver|mongodb(?:\+srv)?|rediss?|amqps?)(?:\+[a-z0-9]+)?://(?:\[REDACTED:[a-z_]+\]|[^:\s/@"'\[]*):([^\s"']+)@)rx",
    // A password run without an "@" fails every address that starts inside it too: skip past it.
    R"rx((?i)\b(?:postgres(?:ql)?|mysql|mariadb|mssql|sqlserver|mongodb(?:\+srv)?|rediss?|amqps?)(?:\+[a-z0-9]+)?://(?:\[REDACTED:[a-z_]+\]|[^:\s/@"'\[]*+):(?:([^\s"']+)@|[^\s"']*+(*SKIP)(*F)))rx",
    kFirst}};
constexpr RuleScanSpec kPgpassLine[] = {{
    R"rx((?m)^[^:\s#][^:\s]*:(?:\d{1,5}|\*):[^:\s]+:[^:\s]+:((?:[^:\s\\]|\\.)+)\r?$)rx",
    // Each field can end only where it does, so nothing is given back; a long password then needs
    // no backtracking stack.
    R"rx((?m)^[^:\s#][^:\s]*+:(?:\d{1,5}+|\*):[^:\s]++:[^:\s]++:((?:[^:\s\\]++|\\.)++)\r?$)rx",
    kFirst}};
// The password ends its line, or the string a program writes the file's text in: before an escaped
// line break, or before the quote (and what closes the call) that ends the line. A line never loses
// what stands past the password.
// A token opening with "=" or ":" is an assignment's sign (`password =` with its value on the next
// line), never a netrc password.
constexpr RuleScanSpec kNetrcPassword[] = {
    {R"rx((?m)(?:^[ \t]*|\blogin[ \t]+\S+[ \t]+)password[ \t]+(?![=:])(\S+?)(?=[ \t]*\r?$|\\[nr]|["'`][ \t]*[),;]*[ \t]*\r?$))rx",
     {},
     kFirst}};
// The two alternatives run as two scans, so that a "--password" value inside the span of a MySQL
// client match is replaced too rather than hidden by it.
constexpr RuleScanSpec kCliPasswordFlag[] = {
    {R"rx((?m)\b(?:mysql|mysqldump|mysqladmin|mysqlimport|mysqlshow|mysqlcheck|mysqlsh|mariadb)\b[^\n]*?[ \t]-p["']?([^\s"']+))rx",
     // No "-p" value after one client name on a line means none after a later one: skip the line.
     R"rx((?m)\b(?:mysql|mysqldump|mysqladmin|mysqlimport|mysqlshow|mysqlcheck|mysqlsh|mariadb)\b(?:[^\n]*?[ \t]-p["']?([^\s"']+)|[^\n]*+(*SKIP)(*F)))rx",
     kFirst},
    {R"rx((?m)(?:^|[ \t])--password(?:=|[ \t]+)["']?([^\s"'-][^\s"']*))rx", {}, kFirst},
};
// A client's user-and-password option (`curl -u admin:…`, `--user`, `wget --password`'s kin):
// the password after the colon.
constexpr RuleScanSpec kCliUserPassword[] = {
    {R"rx((?m)\b(?:curl|wget|http|httpie)\b[^\n]*?[ \t](?:-u|--user|--proxy-user)(?:=|[ \t]*)["']?[^\s:"']*:([^\s"']+))rx",
     // No option after one client name on a line means none after a later one: skip the line.
     R"rx((?m)\b(?:curl|wget|http|httpie)\b(?:[^\n]*?[ \t](?:-u|--user|--proxy-user)(?:=|[ \t]*)["']?[^\s:"']*:([^\s"']+)|[^\n]*+(*SKIP)(*F)))rx",
     kFirst}};
constexpr RuleScanSpec kGenericAssignment[] = {{
    R"rx((?i)\b(?:([a-z0-9_.-]*?(?:password|passwd|pwd)[a-z0-9_.-]*|(?:[a-z0-9_.-]*[_.-])?pass(?:[_.-][a-z0-9_.-]*)?)["']?[ \t]*[:=][ \t]*(?:"((?:[^"\\\r\n]|\\.){4,})"|'((?:[^'\\\r\n]|\\.){4,})'|["']?()rx" KESTRUNE_RULE_BARE_VALUE_CHAR R"rx({4,}))|([a-z0-9_.-]*?(?:api[_-]?key|apikey|secret|token|auth[_-]?token|access[_-]?token|client[_-]?secret|private[_-]?key|encryption[_-]?key|signing[_-]?key|master[_-]?key|credential)[a-z0-9_.-]*|(?:[a-z0-9_.-]*[_.-])?auth(?:[_.-][a-z0-9_.-]*)?)["']?[ \t]*[:=][ \t]*(?:"((?:[^"\\\r\n]|\\.){8,})"|'((?:[^'\\\r\n]|\\.){8,})'|["']?()rx" KESTRUNE_RULE_BARE_VALUE_CHAR R"rx({8,}))))rx",
    // A key must reach the end of its name run (what follows it is never a name character), so
    // the key word is looked for once ahead and the run taken whole; quoted values are taken
    // without giving back. Every start inside a run shares the run's end and what follows it, so
    // when the first start fails the rest of the run is skipped.
    R"rx((?i)\b(?:((?=[a-z0-9_.-]*?(?:password|passwd|pwd))[a-z0-9_.-]*+|(?=(?:[a-z0-9_.-]*[_.-])?pass(?:[_.-]|(?![a-z0-9_.-])))[a-z0-9_.-]*+)["']?+[ \t]*+[:=][ \t]*+(?:"((?=(?:[^"\\\r\n]|\\.){4})(?:[^"\\\r\n]++|\\.)*+)"|'((?=(?:[^'\\\r\n]|\\.){4})(?:[^'\\\r\n]++|\\.)*+)'|["']?+()rx" KESTRUNE_RULE_BARE_VALUE_CHAR R"rx({4,}+))|((?=[a-z0-9_.-]*?(?:api[_-]?key|apikey|secret|token|auth[_-]?token|access[_-]?token|client[_-]?secret|private[_-]?key|encryption[_-]?key|signing[_-]?key|master[_-]?key|credential))[a-z0-9_.-]*+|(?=(?:[a-z0-9_.-]*[_.-])?auth(?:[_.-]|(?![a-z0-9_.-])))[a-z0-9_.-]*+)["']?+[ \t]*+[:=][ \t]*+(?:"((?=(?:[^"\\\r\n]|\\.){8})(?:[^"\\\r\n]++|\\.)*+)"|'((?=(?:[^'\\\r\n]|\\.){8})(?:[^'\\\r\n]++|\\.)*+)'|["']?+()rx" KESTRUNE_RULE_BARE_VALUE_CHAR R"rx({8,}+))|[a-z0-9_.-]*+(*SKIP)(*F)))rx",
    kGenericValues}};
// The characters of a high-entropy value, its dots aside.
constexpr std::size_t kHighEntropyMinChars = 32;
// The value may be dotted (`t7wc07earx11.c6chc85vm3le.y7jaqjvrsrw9oyrx`, `dp.st.prd.cd6X4…`): it
// is judged by its parts (`is_high_entropy_value`).
constexpr RuleScanSpec kHighEntropyAssignment[] = {{
    R"rx((?i)\b[a-z0-9_.-]*?(?:auth|key|secret|token)[a-z0-9_.-]*["']?[ \t]*[:=][ \t]*["'`]?(?=[a-z0-9+/.]{32})([a-z0-9+/]+(?:\.[a-z0-9+/]+)*={0,2})(?:[^a-z0-9+/=._-]|\z))rx",
    // As for generic_assignment: the key is its whole name run, and a failed run is skipped.
    R"rx((?i)\b(?:(?=[a-z0-9_.-]*?(?:auth|key|secret|token))[a-z0-9_.-]*+["']?+[ \t]*+[:=][ \t]*+["'`]?+(?=[a-z0-9+/.]{32})([a-z0-9+/]++(?:\.[a-z0-9+/]++)*+={0,2}+)(?:[^a-z0-9+/=._-]|\z)|[a-z0-9_.-]*+(*SKIP)(*F)))rx",
    kFirst}};

constexpr std::array<RuleSpec, 25> kRules = {{
    {.name = "private_key", .scans = kPrivateKey, .find_starts = private_key_starts},
    {"aws_access_key", kAwsAccessKey},
    // The pair's secret counts as the access key's: one credential, one rule name.
    {.name = "aws_access_key", .scans = kAwsSecretBesideId, .find_starts = aws_secret_beside_id_starts},
    {"github_token", kGithubToken},
    {.name = "gitlab_pat", .scans = kGitlabPat, .find_starts = gitlab_pat_starts},
    {"slack_token", kSlackToken},
    {"slack_webhook", kSlackWebhook},
    {"stripe_key", kStripeKey},
    {"sendgrid_key", kSendgridKey},
    {"anthropic_key", kAnthropicKey},
    {"openai_key", kOpenaiKey},
    {"google_api_key", kGoogleApiKey},
    {"huggingface_token", kHuggingfaceToken},
    {"npm_token", kNpmToken},
    {"jwt", kJwt},
    {.name = "azure_account_key", .scans = kAzureAccountKey, .find_starts = azure_account_key_starts},
    {.name = "kube_cert_data", .scans = kKubeCertData, .find_starts = kube_cert_data_starts},
    {"docker_auth", kDockerAuth},
    {.name = "connection_string_password",
     .scans = kConnectionStringPassword,
     .accepts = &is_literal_password,
     .find_starts = connection_string_starts},
    {"pgpass_line", kPgpassLine},
    {.name = "netrc_password", .scans = kNetrcPassword, .find_starts = netrc_password_starts},
    {"cli_password_flag", kCliPasswordFlag},
    {.name = "cli_password_flag", .scans = kCliUserPassword, .accepts = &is_assigned_secret},
    {.name = "generic_assignment",
     .scans = kGenericAssignment,
     .accepts = &is_assigned_secret,
     .find_starts = password_or_token_assignment_starts},
    {.name = "high_entropy_assignment",
     .scans = kHighEntropyAssignment,
     .accepts = &is_high_entropy_value,
     .find_starts = key_assignment_starts},
}};

}  // namespace

bool is_high_entropy_value(std::string_view text, util::RegexSpan span) {
    const std::string_view value = text.substr(span.begin, span.end - span.begin);
    const auto dots = static_cast<std::size_t>(std::count(value.begin(), value.end(), '.'));
    if (value.size() - dots < kHighEntropyMinChars || !has_ascii_digit(text, span)) return false;
    // A module path or an attribute chain of written names names code, however long; a dotted
    // run with a slash is an address or a path.
    return dots == 0 || (value.find('/') == std::string_view::npos && !holds_written_names(value));
}

bool has_ascii_digit(std::string_view text, util::RegexSpan value) {
    return text.substr(value.begin, value.end - value.begin).find_first_of("0123456789") != std::string_view::npos;
}

bool is_assigned_secret(std::string_view text, util::RegexSpan value) {
    return !is_placeholder_word(text.substr(value.begin, value.end - value.begin)) &&
           !is_code_value(text, value.begin, value.end);
}

bool is_literal_password(std::string_view text, util::RegexSpan value) {
    return !is_variable_value(text.substr(value.begin, value.end - value.begin));
}

std::span<const RuleSpec> redaction_rules() { return kRules; }

const RuleTableLog& redaction_rules_log() {
    static const RuleTableLog log{kSecretRulesLogTarget, "secret_redactor: rule failed to compile, skipped",
                                  "secret_redactor: rule gave up on a text, the whole text is withheld"};
    return log;
}

const std::vector<CompiledRule>& compiled_redaction_rules() {
    static const std::vector<CompiledRule> rules = compile_rule_table(kRules, redaction_rules_log());
    return rules;
}

const std::vector<CompiledRule>& compiled_aws_key_pair_rules() {
    // The access-key id and the secret beside it, the second and third entries of the table.
    static const std::vector<CompiledRule> rules =
        compile_rule_table(std::span(kRules).subspan(1, 2), redaction_rules_log());
    return rules;
}

}  // namespace kestrune::services::redaction

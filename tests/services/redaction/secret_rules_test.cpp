#include "services/redaction/secret_rules.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "services/redaction/credential_masks.hpp"
#include "services/redaction/redact_secrets.hpp"
#include "services/redaction/rule_scan.hpp"
#include "services/redaction/upload_hygiene.hpp"

namespace kestrune::services::redaction {
namespace {

struct Case {
    std::string input;
    std::string expected;
    Redactions redactions;
};

void expect_redacted(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const RedactionOutcome outcome = redact_secrets(c.input);
        EXPECT_EQ(outcome.text(), c.expected);
        EXPECT_EQ(outcome.redactions(), c.redactions);
    }
}

const std::string k40 = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789abcd";
// The case-insensitive patterns read "s" and "k" also as U+017F (long s) and U+212A (Kelvin sign).
const std::string kLongS = "\xC5\xBF";
const std::string kKelvin = "\xE2\x84\xAA";

TEST(SecretRules, EveryRuleCompilesInTableOrder) {
    const auto& compiled = compiled_redaction_rules();
    ASSERT_EQ(compiled.size(), redaction_rules().size());
    for (std::size_t i = 0; i < compiled.size(); ++i) EXPECT_EQ(compiled[i].name, redaction_rules()[i].name);
}

std::vector<Case> vendor_token_cases() {
    return {
        {"key AKIAABCDEFGHIJKLMNOP here", "key [REDACTED:aws_access_key] here", {{"aws_access_key", 1}}},
        {"A3TXABCDEFGHIJKLMNOP", "[REDACTED:aws_access_key]", {{"aws_access_key", 1}}},
        {"AKIAABCDEFGHIJKLMNOPQ", "AKIAABCDEFGHIJKLMNOPQ", {}},  // 17 characters: no word end after 16
        {"ABIAABCDEFGHIJKLMNOP ACCA0123456789ABCDEF", "[REDACTED:aws_access_key] [REDACTED:aws_access_key]",
         {{"aws_access_key", 2}}},
        {"t=ghp_" + k40.substr(0, 36), "t=[REDACTED:github_token]", {{"github_token", 1}}},
        {"ghp_" + k40.substr(0, 35), "ghp_" + k40.substr(0, 35), {}},
        {"github_pat_" + std::string(22, 'A') + "_x", "[REDACTED:github_token]", {{"github_token", 1}}},
        {"glpat-" + std::string(20, 'a'), "[REDACTED:gitlab_pat]", {{"gitlab_pat", 1}}},
        {"(glpat-" + std::string(20, 'a') + ")", "([REDACTED:gitlab_pat])", {{"gitlab_pat", 1}}},
        {"xglpat-" + std::string(20, 'a'), "xglpat-" + std::string(20, 'a'), {}},
        {"id:glpat-" + std::string(20, 'a'), "id:glpat-" + std::string(20, 'a'), {}},
        {"xoxb-1234567890-abc", "[REDACTED:slack_token]", {{"slack_token", 1}}},
        {"SLACK_APP_TOKEN xapp-1-A0123456789-1234567890123-abcdef", "SLACK_APP_TOKEN [REDACTED:slack_token]",
         {{"slack_token", 1}}},
        {"xapp-12345", "xapp-12345", {}},  // fewer than 10 characters after the prefix
        {"https://hooks.slack.com/services/TABCDEFGH/BABCDEFGH/" + std::string(24, 'x'),
         "[REDACTED:slack_webhook]",
         {{"slack_webhook", 1}}},
        {"sk_live_abcdef1234 rk_test_abcdef1234 whsec_abcdef1234",
         "[REDACTED:stripe_key] [REDACTED:stripe_key] [REDACTED:stripe_key]",
         {{"stripe_key", 3}}},
        {"SG." + std::string(16, 'a') + "." + std::string(16, 'b'), "[REDACTED:sendgrid_key]", {{"sendgrid_key", 1}}},
        {"sk-ant-api03-" + std::string(20, 'a'), "[REDACTED:anthropic_key]", {{"anthropic_key", 1}}},
        {"sk-proj-" + std::string(20, 'a') + " sk-" + std::string(20, 'b'),
         "[REDACTED:openai_key] [REDACTED:openai_key]",
         {{"openai_key", 2}}},
        {"AIza" + std::string(35, 'x'), "[REDACTED:google_api_key]", {{"google_api_key", 1}}},
        {"hf_" + std::string(30, 'a') + " npm_" + std::string(30, 'b'),
         "[REDACTED:huggingface_token] [REDACTED:npm_token]",
         {{"huggingface_token", 1}, {"npm_token", 1}}},
        {"Bearer-less eyJhbGciOiJIUzI1.eyJzdWIiOiIx.SflKxwRJSMeKKF2QT4",
         "Bearer-less [REDACTED:jwt]",
         {{"jwt", 1}}},
    };
}

TEST(SecretRules, VendorTokensAreReplacedWhole) { expect_redacted(vendor_token_cases()); }

// The secret half of an AWS key pair goes with the id beside it; alone, or too far from one, a
// 40-character token is a hash or a name as likely as a secret.
std::vector<Case> aws_pair_cases() {
    const std::string id = std::string("AKIA") + "Q7RT2WX9ZB4KM6NP";
    const std::string secret = std::string("wJalrXUtnFEMI/K7MDENG/") + "bPxRfiCYz9Kq3Tm+Vs";
    const std::string marker = "[REDACTED:aws_access_key]";
    const Redactions pair = {{"aws_access_key", 2}};
    return {
        {"Deploy with key " + id + " / rationale: secret " + secret, "Deploy with key " + marker + " / rationale: secret " + marker, pair},
        {"id " + id + "\nnotes\nsecret: " + secret + ".", "id " + marker + "\nnotes\nsecret: " + marker + ".", pair},
        {"secret " + secret + "\r\nfor " + id, "secret " + marker + "\r\nfor " + marker, pair},
        // Three line breaks away: not beside it.
        {id + "\n\n\n" + secret, marker + "\n\n\n" + secret, {{"aws_access_key", 1}}},
        // Longer than 40 characters of the alphabet, or glued to more of it: no secret key.
        {id + " " + secret + "x", marker + " " + secret + "x", {{"aws_access_key", 1}}},
        {secret, secret, {}},
        {"commit 3f786850e387550fdab836ed7d6dc881de23001b", "commit 3f786850e387550fdab836ed7d6dc881de23001b", {}},
    };
}

TEST(SecretRules, AnAwsSecretKeyBesideItsIdGoesWithIt) { expect_redacted(aws_pair_cases()); }

std::vector<Case> private_key_cases() {
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    const std::string end = "-----END OPENSSH PRIVATE KEY-----";
    return {
        {"a\n" + begin + "b3Blbn\nNzaC1\n" + end + "\nafter",
         "a\n[REDACTED:private_key]\nafter",
         {{"private_key", 1}}},
        {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nx\n-----END PGP PRIVATE KEY BLOCK-----",
         "[REDACTED:private_key]",
         {{"private_key", 1}}},
        {"x " + begin + "MIIEvQ+/=\n  abc:, \\-", "x [REDACTED:private_key]", {{"private_key", 1}}},
        {begin + "MIIEvQ\nnot key text!", begin + "MIIEvQ\nnot key text!", {}},
        {begin + begin + "MIIE", "[REDACTED:private_key]", {{"private_key", 1}}},
        {begin + "!\n" + begin + "MIIE", begin + "!\n[REDACTED:private_key]", {{"private_key", 1}}},
        {"-----BEGIN PUBLIC KEY-----\nMIIB", "-----BEGIN PUBLIC KEY-----\nMIIB", {}},
    };
}

TEST(SecretRules, PrivateKeyBlocksEndAtTheirEndLineOrRunOutInKeyText) { expect_redacted(private_key_cases()); }

std::vector<Case> configuration_cases() {
    return {
        {"AccountKey=" + std::string(20, 'k') + ";x", "AccountKey=[REDACTED:azure_account_key];x",
         {{"azure_account_key", 1}}},
        {"client-key-data: \"" + std::string(40, 'Q') + "\"", "client-key-data: \"[REDACTED:kube_cert_data]\"",
         {{"kube_cert_data", 1}}},
        {R"({"auth" : "dXNlcjpwYXNzd29yZA=="})", R"({"auth" : "[REDACTED:docker_auth]"})", {{"docker_auth", 1}}},
        {"postgres://app:s3cr3t@db/x", "postgres://app:[REDACTED:connection_string_password]@db/x",
         {{"connection_string_password", 1}}},
        {"MongoDB+srv://u:p@ss:w@host", "MongoDB+srv://u:[REDACTED:connection_string_password]@host",
         {{"connection_string_password", 1}}},
        {"redis://:pw@localhost", "redis://:[REDACTED:connection_string_password]@localhost",
         {{"connection_string_password", 1}}},
        // Names read case-insensitively, with the long s and the Kelvin sign as "s" and "k".
        {"My" + kLongS + "QL://u:pw@h", "My" + kLongS + "QL://u:[REDACTED:connection_string_password]@h",
         {{"connection_string_password", 1}}},
        {"Account" + kKelvin + "ey=" + std::string(20, 'v'), "Account" + kKelvin + "ey=[REDACTED:azure_account_key]",
         {{"azure_account_key", 1}}},
        {"db.example.com:5432:app:admin:pa\\:ss\n# h:1:d:u:pw\n",
         "db.example.com:5432:app:admin:[REDACTED:pgpass_line]\n# h:1:d:u:pw\n",
         {{"pgpass_line", 1}}},
        {"*:*:*:postgres:pw\r\n", "*:*:*:postgres:[REDACTED:pgpass_line]\r\n", {{"pgpass_line", 1}}},
        {"machine h login bob password hunter2\n", "machine h login bob password [REDACTED:netrc_password]\n",
         {{"netrc_password", 1}}},
        {"  password  topsecret  ", "  password  [REDACTED:netrc_password]  ", {{"netrc_password", 1}}},
    };
}

TEST(SecretRules, ConfigurationFormsLoseOnlyTheirValue) { expect_redacted(configuration_cases()); }

std::vector<Case> command_line_cases() {
    return {
        {"mysql -u root -pHunter2 db", "mysql -u root -p[REDACTED:cli_password_flag] db", {{"cli_password_flag", 1}}},
        {"mysqldump -p'Hunter2' db", "mysqldump -p'[REDACTED:cli_password_flag]' db", {{"cli_password_flag", 1}}},
        {"mysql -p db", "mysql -p db", {}},  // a blank after -p: no value
        {"psql -pHunter2", "psql -pHunter2", {}},
        {"tool --password=Hunter2 --password Two2", "tool --password=[REDACTED:cli_password_flag] --password [REDACTED:cli_password_flag]",
         {{"cli_password_flag", 2}}},
        {"tool --password -v", "tool --password -v", {}},
        // The option inside the span of a client match still loses its value.
        {"mysql --password s1 -pq2", "mysql --password [REDACTED:cli_password_flag] -p[REDACTED:cli_password_flag]",
         {{"cli_password_flag", 2}}},
    };
}

TEST(SecretRules, CommandLinePasswordsLoseOnlyTheirValue) { expect_redacted(command_line_cases()); }

std::vector<Case> assignment_cases() {
    return {
        {R"(db_password = "hunter2hunter2")", R"(db_password = "[REDACTED:generic_assignment]")",
         {{"generic_assignment", 1}}},
        {"PASS: 'abcd'", "PASS: '[REDACTED:generic_assignment]'", {{"generic_assignment", 1}}},
        {"user.pass=abcd;x", "user.pass=[REDACTED:generic_assignment];x", {{"generic_assignment", 1}}},
        {"passage=abcdef", "passage=abcdef", {}},
        {"PA" + kLongS + kLongS + "WORD = hunter22", "PA" + kLongS + kLongS + "WORD = [REDACTED:generic_assignment]",
         {{"generic_assignment", 1}}},
        {"pwd=abc", "pwd=abc", {}},  // a password value needs four characters
        {R"(api_key: "a\"bcdefgh")", R"(api_key: "[REDACTED:generic_assignment]")", {{"generic_assignment", 1}}},
        {"token = abcdefg", "token = abcdefg", {}},  // a token value needs eight
        {"x-auth=abcdefgh", "x-auth=[REDACTED:generic_assignment]", {{"generic_assignment", 1}}},
        {"author=abcdefgh", "author=abcdefgh", {}},
        {R"(password: "string")", R"(password: "string")", {}},
        {"password=null password=None password=TRUE", "password=null password=None password=TRUE", {}},
        {"token=undefined credentials: same-origin", "token=undefined credentials: same-origin", {}},
        {"token = null", "token = null", {}},
        {"password=nullnullnullnullx", "password=[REDACTED:generic_assignment]", {{"generic_assignment", 1}}},
        // A value an earlier rule replaced is kept and not counted again.
        {"api_key=AKIAABCDEFGHIJKLMNOP", "api_key=[REDACTED:aws_access_key]", {{"aws_access_key", 1}}},
        // …and a user part replaced before still lets the password go.
        {"mysql://sk-ant-" + std::string(20, 'u') + ":pw@h",
         "mysql://[REDACTED:anthropic_key]:[REDACTED:connection_string_password]@h",
         {{"anthropic_key", 1}, {"connection_string_password", 1}}},
    };
}

TEST(SecretRules, AssignmentsLoseTheirValueUnlessItIsAPlaceholder) { expect_redacted(assignment_cases()); }

std::vector<Case> long_key_text_cases() {
    const std::string letters(32, 'q');
    const std::string with_digit = std::string(31, 'q') + "7";
    return {
        {"cache_key=" + letters, "cache_key=" + letters, {}},
        {"cache_key=" + with_digit, "cache_key=[REDACTED:high_entropy_assignment]", {{"high_entropy_assignment", 1}}},
        {"cache_key=\"" + with_digit + "==\" ", "cache_key=\"[REDACTED:high_entropy_assignment]\" ",
         {{"high_entropy_assignment", 1}}},
        {"cache_key=" + with_digit + ".txt", "cache_key=" + with_digit + ".txt", {}},
        // generic_assignment takes it first when the key names a secret.
        {"secret=" + with_digit, "secret=[REDACTED:generic_assignment]", {{"generic_assignment", 1}}},
    };
}

TEST(SecretRules, LongAssignedKeyTextNeedsADigit) { expect_redacted(long_key_text_cases()); }

// The matches of a search as rows "begin-end g1 g2 …" ("-" for a group that took no part).
template <typename Matches>
std::vector<std::string> match_rows(Matches& matches) {
    std::vector<std::string> rows;
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        std::string row;
        for (std::size_t n = 0; n < 10; ++n) {
            auto span = matches.group(n);
            row += span ? std::to_string(span->begin) + "-" + std::to_string(span->end) : "-";
            row += ' ';
        }
        rows.push_back(row);
    }
    if (status == util::SearchStatus::GaveUp) rows.push_back("gave up");
    return rows;
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Texts made of the pieces the rules and their pre-checks care about, in random order and number.
std::vector<std::string> rule_corpus() {
    const std::vector<std::string> pieces = {
        "password", "passwd", "pwd", "pass", "PASS", "api_key", "secret", "token", "auth", "credential", "key",
        "_", ".", "-", "=", ":", " ", "\t", "\"", "'", "\\", "\n", "\r\n", "#", ",", ";", "@", "/", "://", "?",
        "mysql", "postgres", "MariaDB", "login", " -p", " --password", "a", "Z", "9", "abcd1234", "é", "null",
        "QWxhZGRpbjpvcGVuIHNlc2FtZTEyMzQ1Njc4OQ", "[REDACTED:jwt]", "-----BEGIN PRIVATE KEY-----",
        "-----END RSA PRIVATE KEY-----", "MIIE+/=", "h:5432:db:u:", "*", "!", "https", "[",
        "postgres://u:", "redis://[REDACTED:jwt]:", "s3@h", "x://", "db_password = ", "cache_key=",
        // What the pre-checks look for, and the characters that case-insensitive words may take.
        kLongS, kKelvin, "pa" + kLongS + kLongS, "to" + kKelvin + "en", kLongS + "ecret", "日", "😀",
        "AccountKey=", "sharedaccesssignature=", "Account" + kKelvin + "ey", "client-key-data:",
        "certificate-authority-data: ", "glpat-", "glpat-abcdefghij0123456789", "My" + kLongS + "QL://",
        "mongodb+srv://", "a.b-c://", "private_key", "api-key", "masterkey", "x-auth", "authority", "é.pass",
        "password ", " password\t", "login u ", "-----BEGIN RSA PRIVATE KEY-----\n", " ", "\v", "\xC2\xA0",
        "Bearer ", "bearer\t", "SharedAccessKey=", "client-certificate-data:", "encryption_key", "master_key",
        "amqps://", "mssql://", "sqlserver", "mariadb://", "rediss://", "postgresql+psycopg://",
        "[REDACTED:aws_access_key]", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYz9Kq3Tm+Vs", "=",
        // What the credential masks look for.
        "Authorization: ", "proxy-authorization:", "'Authorization': '", "\"authorization\":\"", "Basic ",
        "Token ", "=\\\"", "GH_TOKEN=", "my-api-key=", "***", "nonce=\"", "response=\\\"", "Digest ",
        // A client's user-and-password option.
        "curl", " -u ", "--user=", "admin:", "wget",
    };
    std::mt19937 random(20240611);
    auto pick = [&](const auto& list) { return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)]; };
    std::vector<std::string> corpus;
    for (int i = 0; i < 6000; ++i) {
        std::string text;
        for (int n = std::uniform_int_distribution<int>(1, 30)(random); n > 0; --n) text += pick(pieces);
        corpus.push_back(std::move(text));
    }
    // Assignment-shaped texts, where the key's words and separators and the value's quoting,
    // length and end decide.
    const std::vector<std::string> keys = {
        "password", "db.pass", "x-pwd", "api_key", "my_auth", "secret", "key", "a.b-token", "pass.x", "passing",
        "auth-x", "author", "apikey", "signing-key", "cache_key", "private.key", "pa" + kLongS + kLongS,
        "api_" + kKelvin + "ey", kLongS + "ecret", "é.auth", "x" + kKelvin + "ey",
    };
    const std::vector<std::string> around = {"", " ", "\"", "'", "\t", ":", "=", " = ", ": \""};
    // With what ends a value inside its run or not: ")", "," and ";" before code, "&" before a parameter.
    const std::vector<std::string> value_chars = {"a", "7", "Z", "+", "/", "=", "\\", "\"", "'", "#", " ", ".", "-", "\n", kKelvin,
                                                  ")", "&", "&x=", ",", ";"};
    for (int i = 0; i < 24000; ++i) {
        std::string text = pick(pieces) + pick(keys) + pick(around) + pick(around);
        for (int n = std::uniform_int_distribution<int>(0, 12)(random); n > 0; --n) text += pick(value_chars);
        if (i % 3 == 0) text += std::string(32, 'b') + "9";
        text += pick(around) + pick(pieces);
        corpus.push_back(std::move(text));
    }
    // Address-shaped texts: a scheme, a user, a password and an "@", or something short of them.
    const std::vector<std::string> schemes = {"postgres", "MYSQL", "My" + kLongS + "ql", "mongodb+srv", "redis", "amqps",
                                              "https", "x", "a.b", "9", "", "sqlserver+odbc"};
    const std::vector<std::string> address_parts = {"u", ":", "pw", "@", "h", "/", " ", "\"", "[REDACTED:jwt]", "://", "?", "#"};
    for (int i = 0; i < 6000; ++i) {
        std::string text = pick(pieces) + pick(schemes) + "://";
        for (int n = std::uniform_int_distribution<int>(0, 8)(random); n > 0; --n) text += pick(address_parts);
        text += pick(pieces);
        corpus.push_back(std::move(text));
    }
    // Runs that make one start after another fail, as in the crafted benchmark texts.
    for (const std::string& piece : {std::string("mysql://a:"), std::string("a.a://b:"), std::string("password "),
                                     std::string("-----BEGIN PRIVATE KEY-----\n"), std::string("glpat-"),
                                     std::string("AccountKey="), std::string("pass_pass-"), std::string("key=")}) {
        for (const std::string& tail : {std::string(""), std::string("@h"), std::string("x\n"), std::string("!"),
                                        std::string(40, 'Q')}) {
            corpus.push_back(repeat(piece, 60) + tail);
        }
    }
    // The inputs of the tables above.
    for (const auto& cases : {vendor_token_cases(), aws_pair_cases(), private_key_cases(), configuration_cases(), command_line_cases(),
                              assignment_cases(), long_key_text_cases()}) {
        for (const Case& c : cases) corpus.push_back(c.input);
    }
    return corpus;
}

// Each rule's matches, as the redaction finds them (its fast form, searched only where its
// pre-check says a match may start), are exactly those of its pattern as written, searched
// everywhere.
TEST(SecretRules, EveryFastScanAndPreCheckFindExactlyWhatThePatternDefines) {
    const auto corpus = rule_corpus();
    auto check_table = [&](std::span<const RuleSpec> table) {
        const auto compiled = compile_rule_table(table, redaction_rules_log());
        ASSERT_EQ(compiled.size(), table.size());
        for (std::size_t r = 0; r < table.size(); ++r) {
            for (std::size_t s = 0; s < table[r].scans.size(); ++s) {
                SCOPED_TRACE(std::string(table[r].name) + " scan " + std::to_string(s));
                auto defined = util::Regex::compile(table[r].scans[s].pattern);
                ASSERT_TRUE(defined.has_value());
                bool any_match = false;
                std::vector<StartWindow> windows;
                for (const std::string& text : corpus) {
                    util::RegexMatches everywhere(*defined, text);
                    const auto rows = match_rows(everywhere);
                    RuleMatches as_redacted(compiled[r], compiled[r].scans[s], text, windows);
                    ASSERT_EQ(match_rows(as_redacted), rows) << "text: " << text;
                    any_match = any_match || !rows.empty();
                }
                // A corpus the pattern never matches would prove nothing.
                EXPECT_TRUE(any_match);
            }
        }
    };
    check_table(redaction_rules());
    check_table(upload_rules());
    check_table(credential_mask_rules());
}

}  // namespace
}  // namespace kestrune::services::redaction

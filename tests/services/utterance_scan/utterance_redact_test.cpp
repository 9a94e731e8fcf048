// Credential removal from agent texts before they are stored: what each pattern removes, texts a
// pattern cannot finish, and the scan forms held to the matches of the patterns as written.
#include <cstdint>

#include <gtest/gtest.h>

#include "services/redaction/diff_scrub.hpp"
#include "services/redaction/upload_hygiene.hpp"
#include "services/utterance_scan/credential_rules.hpp"
#include "services/utterance_scan/scope_creep.hpp"
#include "services/utterance_scan/utterance_redact.hpp"
#include "support/auth_code_lines.hpp"
#include "support/secret_samples.hpp"
#include "util/regex.hpp"

namespace kestrune::services::utterance_scan {
namespace {

TEST(RedactUtterance, CredentialsOfShellCommandsAreRemoved) {
    const std::string long_secret(20, 'q');
    struct Case {
        std::string text;
        bool force_digest;
        std::string redacted;
    };
    const Case cases[] = {
        // The user name before a password stays, as the upload scrub keeps it.
        {"git clone https://me:pw@host.test/r.git", false, "git clone https://me:***@host.test/r.git"},
        {"git clone HTTPS://me:pw@host.test/r.git", false, "git clone HTTPS://me:***@host.test/r.git"},
        {"git clone https://tok3n@host.test/r.git", false, "git clone https://***@host.test/r.git"},
        {"curl -H 'Authorization: Bearer " + long_secret + "' https://x.test", false,
         "curl -H 'Authorization: ***' https://x.test"},
        {"curl -H \"Proxy-Authorization: Basic " + long_secret + "\" x", false, "curl -H \"Proxy-Authorization: ***\" x"},
        {"echo bearer " + long_secret + " done", false, "echo bearer *** done"},
        {"echo bearer qqqqqqqqqqqqqqq", false, "echo bearer qqqqqqqqqqqqqqq"},  // 15 characters stay
        {"GH_TOKEN=abc npm publish", false, "GH_TOKEN=*** npm publish"},
        {"my-api-key=abc&x=1", false, "my-api-key=***&x=1"},
        // The general secret rules then see the assignment too.
        {"tool --password=hunter2 go", false, "tool --password=[REDACTED:cli_password_flag] go"},
        {"APIKEYS=abc API_KEY:abc", false, "APIKEYS=abc API_KEY:abc"},
        {R"(authorization: Digest nonce="n1", response="r1")", false, "authorization: ***"},
        {R"(nonce="n1" then authorization and cnonce="c1")", false, R"(nonce="n1" then authorization and cnonce=***)"},
        {R"(x nonce="n1")", false, R"(x nonce="n1")"},
        {R"(x nonce="n1")", true, "x nonce=***"},
        {"slack-notify --app xapp-1-A0123456789-1234-abcdef", false, "slack-notify --app [REDACTED:slack_token]"},
        {"aws sts ABIAABCDEFGHIJKLMNOP ACCAABCDEFGHIJKLMNOP", false,
         "aws sts [REDACTED:aws_access_key] [REDACTED:aws_access_key]"},
        {"nothing to see", false, "nothing to see"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_utterance(c.text, c.force_digest), c.redacted) << c.text;
}

// What plain text loses to a mask is lost in every encoding too, in what is stored and in what is
// scrubbed for upload, and a decoded base64 run that holds one is replaced whole.
TEST(RedactUtterance, AMaskedCredentialIsRemovedInEveryEncoding) {
    const auto samples = testing::mask_class_secrets();
    for (const testing::SecretSample& sample : samples) {
        SCOPED_TRACE(sample.kind);
        const std::string text = "step one: " + sample.line + " :done";
        for (const std::string& kept : {redact_utterance(text), redaction::scrub_for_upload(text).into_text()}) {
            EXPECT_EQ(testing::secrets_found(kept, samples), std::vector<std::string>{}) << kept;
            EXPECT_TRUE(kept.starts_with("step one: ") && kept.ends_with(" :done")) << kept;
        }
    }
}

// An access-key id taken by the assignment mask still takes the secret beside it.
// Code that names a password or a token is no secret: every road's redaction (the agent's texts,
// the upload scrub, the judgement packet's diff) gives such a line back as it is, and still takes
// the credential out of a line that holds one.
TEST(RedactUtterance, CodeThatNamesACredentialIsKeptAndACredentialIsNot) {
    for (const testing::AuthCodeLine& code : testing::auth_code_lines()) {
        SCOPED_TRACE(code.line);
        const std::string diff = "@@ -0,0 +1,1 @@\n+" + code.line + "\n";
        const std::pair<std::string, std::string> roads[] = {
            {redact_utterance(code.line), code.line},
            {std::string(redaction::scrub_for_upload(code.line).text()), code.line},
            {redaction::scrub_diff_for_upload(diff), diff}};
        for (const auto& [kept, sent] : roads) {
            if (code.secret.empty()) {
                EXPECT_EQ(kept, sent);
            } else {
                EXPECT_EQ(kept.find(code.secret), std::string::npos) << kept;
            }
        }
    }
}

// A quoted string continued over lines is one value: what a rule takes in it goes whole, on the
// agent texts' road and on the upload scrub's.
TEST(RedactUtterance, ASecretSplitInsideItsQuotedStringIsTakenWhole) {
    const auto samples = testing::split_string_secrets();
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.kind);
        for (const std::string& kept : {redact_utterance(sample.line),
                                        std::string(redaction::scrub_for_upload(sample.line).text())}) {
            EXPECT_EQ(testing::secrets_found(kept, samples), std::vector<std::string>{}) << kept;
            EXPECT_NE(kept.find("[REDACTED:"), std::string::npos) << kept;
        }
    }
    // A continued string that holds no secret is left as written.
    const std::string ordinary = "echo \"a long \\\nmessage\" && make \\\n  all";
    EXPECT_EQ(redact_utterance(ordinary), ordinary);
}

TEST(RedactUtterance, AnAwsPairKeepsNeitherHalfWhenTheIdIsAnAssignment) {
    const std::string id = std::string("AKIA") + "Q7RT2WX9ZB4KM6NP";
    const std::string secret = std::string("Ob8zXUtnFEMI/K7MDENG/") + "bPxRfiCYz9Kq3Tm+Vs1";
    EXPECT_EQ(redact_utterance("AWS_KEY=" + id + " deploy --secret " + secret),
              "AWS_KEY=*** deploy --secret [REDACTED:aws_access_key]");
}

TEST(RedactUtterance, ATextAPatternCannotFinishIsWithheldWhole) {
    // A header value so long that following it outgrows the matcher's stack.
    const std::string header = "curl -H 'Authorization: " + std::string(2 * 1024 * 1024, 'x') + "' https://x.test";
    const std::string redacted = redact_utterance("GH_TOKEN=abc " + header);
    EXPECT_EQ(redacted, "[REDACTED:unscanned]") << redacted.substr(0, 80);
    // Broken UTF-8 is read, not withheld.
    EXPECT_EQ(redact_utterance("GH_TOKEN=abc \xff npm publish"), "GH_TOKEN=*** \xEF\xBF\xBD npm publish");
}

// All matches of one pattern with their first three groups, as "begin-end" texts.
std::vector<std::string> match_spans(std::string_view pattern, std::string_view text) {
    auto regex = compile_pattern_list(pattern);
    EXPECT_TRUE(regex) << pattern;
    std::vector<std::string> spans;
    if (!regex) return spans;
    util::RegexMatches matches(*regex, text);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        std::string line;
        for (std::size_t group = 0; group < 3; ++group) {
            const auto span = matches.group(group);
            line += span ? std::to_string(span->begin) + "-" + std::to_string(span->end) + " " : "none ";
        }
        spans.push_back(line);
    }
    EXPECT_EQ(status, util::SearchStatus::NotFound) << pattern << " on " << text;
    return spans;
}

TEST(CredentialRules, ScanFormsFindTheWrittenMatches) {
    std::vector<std::string> texts = {
        "GH_TOKEN=abc", "my-api-key=abc&x=1", "APIKEYS=abc", "-token=x", "_token=x", "a--b-token=x", "a__key=1",
        "x my_token_key=v", "KEY=v", "\xC5\xBF" "ecret=v", "to\xE2\x84\xAA" "en=v", "-a-a-a-key", "a-a-key= x",
        "token=", "=token=x", "a-_key=x",
    };
    // And many short texts of the pieces the patterns turn on.
    const std::string pieces[] = {"a", "1", "-", "_", "=", "key", "token", "secret", "password", " ", "&", "!", "K", ")", ",", ";", "."};
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        for (std::uint32_t j = 1 + next() % 12; j > 0; --j) text += pieces[next() % std::size(pieces)];
        texts.push_back(std::move(text));
    }
    for (const CredentialRule& rule : credential_rule_table()) {
        if (rule.scan_pattern.empty()) continue;
        for (const std::string& text : texts) {
            EXPECT_EQ(match_spans(rule.scan_pattern, text), match_spans(rule.pattern, text)) << text;
        }
    }
}

}  // namespace
}  // namespace kestrune::services::utterance_scan

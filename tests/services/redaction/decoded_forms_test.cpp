// Secrets spelt in an encoding are redacted as their plain forms are: a JSON escape, a
// percent-encoding or a base64 wrapping hides nothing, while texts that only look encoded, and
// every plain redaction, stay exactly as they were.
#include "services/redaction/decoded_forms.hpp"

#include <gtest/gtest.h>

#include <string>

#include "services/redaction/json_upload_scan.hpp"
#include "services/redaction/redact_secrets.hpp"
#include "services/redaction/upload_hygiene.hpp"
#include "support/secret_samples.hpp"
#include "util/base64.hpp"

namespace kestrune::services::redaction {
namespace {

const std::string kKey = std::string("AKIA") + "QWERTYUIOPASDF12";
const std::string kPassword = std::string("Vq7pW2xR9z") + "Kd4mT8";
const std::string kKeyBody = std::string("MIIEowIBAAKCAQEAu7Jx9Kq2") + "Lw5Np8Rt3Vx6Zb9Cd2Fg5Hj8";
const std::string kDashes = "-----";

TEST(DecodedForms, AnEncodedSecretIsReplacedWhereverItIsSpelt) {
    struct Case {
        const char* form;
        std::string text;
        std::string expected;
        Redactions counts;
    };
    const std::vector<Case> cases = {
        {"a JSON escape", "id \\u0041" + kKey.substr(1) + " end", "id [REDACTED:aws_access_key] end",
         {{"aws_access_key", 1}}},
        {"escaped slashes around a password", "postgres:\\/\\/app:" + kPassword + "@db\\/app",
         "postgres:\\/\\/app:[REDACTED:connection_string_password]@db\\/app", {{"connection_string_password", 1}}},
        {"a key block with an escaped letter and escaped line breaks",
         "k=" + kDashes + "BEGIN RSA PRIVATE \\u004bEY" + kDashes + "\\n" + kKeyBody + "\\n" + kDashes +
             "END RSA PRIVATE KEY" + kDashes,
         "k=[REDACTED:private_key]", {{"private_key", 1}}},
        {"a surrogate pair and a non-ASCII escape before it", "caf\\u00e9 \\ud83d\\ude00 \\u0041" + kKey.substr(1),
         "caf\\u00e9 \\ud83d\\ude00 [REDACTED:aws_access_key]", {{"aws_access_key", 1}}},
        {"percent-encoded letters", "%41" + kKey.substr(1), "[REDACTED:aws_access_key]", {{"aws_access_key", 1}}},
        {"a percent-encoded address", "postgres%3A%2F%2Fapp%3A" + kPassword + "%40db",
         "postgres%3A%2F%2Fapp%3A[REDACTED:connection_string_password]%40db", {{"connection_string_password", 1}}},
        {"a key glued to an encoded '='", "AWS_ACCESS_KEY_ID%3D" + kKey, "AWS_ACCESS_KEY_ID%3D[REDACTED:aws_access_key]",
         {{"aws_access_key", 1}}},
        {"a base64 run beside a plain key", "Parser " + kKey + " " + util::base64::encode(kKey),
         "Parser [REDACTED:aws_access_key] [REDACTED:aws_access_key]", {{"aws_access_key", 2}}},
        {"a base64-wrapped line with two secrets, padding included",
         "x " + util::base64::encode("postgres://app:" + kPassword + "@db and " + kKey) + " y",
         "x [REDACTED:connection_string_password] y", {{"aws_access_key", 1}, {"connection_string_password", 1}}},
        {"the base64 of the shortest secret the rules take, 11 characters and a pad", "r " + util::base64::encode("pwd=abcd"),
         "r [REDACTED:generic_assignment]", {{"generic_assignment", 1}}},
    };
    for (const Case& c : cases) {
        const RedactionOutcome outcome = redact_secrets(c.text);
        EXPECT_EQ(outcome.text(), c.expected) << c.form;
        EXPECT_EQ(outcome.redactions(), c.counts) << c.form;
    }
}

TEST(DecodedForms, TextsThatOnlyLookEncodedKeepTheirBytes) {
    const std::string texts[] = {
        "path C:\\new\\temp and \\u0041BC, 100% done, %41%42 and %E9",
        util::base64::encode("a plain sentence with nothing secret in it"),
        "sha 3f786850e387550fdab836ed7d6dc881de23001b and identifier internationalization_support",
        "[REDACTED:connection_string_password] stays as the plain pass left it",
        util::base64::encode(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12) + kKey),
    };
    for (const std::string& text : texts) {
        const RedactionOutcome outcome = redact_secrets(text);
        EXPECT_FALSE(outcome.changed()) << text << " -> " << outcome.text();
        EXPECT_TRUE(outcome.redactions().empty()) << text;
    }
}

TEST(DecodedForms, PlainRedactionsStayExactlyAsBefore) {
    // The decoded forms only add markers: the plain ones, and the text between, are untouched.
    const std::string plain = "password=hunter22 and " + kKey + " with %2F and \\n";
    const RedactionOutcome outcome = redact_secrets(plain + " " + util::base64::encode(kKey));
    EXPECT_EQ(outcome.text(),
              "password=[REDACTED:generic_assignment] and [REDACTED:aws_access_key] with %2F and \\n "
              "[REDACTED:aws_access_key]");
    EXPECT_EQ(outcome.redactions(), (Redactions{{"aws_access_key", 2}, {"generic_assignment", 1}}));
}

// Splits `wrapped` at its line breaks and joins the lines again with `between`.
std::string rejoined(const std::string& wrapped, std::string_view line_break, const std::string& between) {
    std::string out;
    for (std::size_t at = 0; at < wrapped.size();) {
        const std::size_t next = wrapped.find(line_break, at);
        if (!out.empty()) out += between;
        out += wrapped.substr(at, next - at);
        at = next + line_break.size();
    }
    return out;
}

// The lines of `wrapped` (LF-ended), each with `prefix` before it, joined by LF.
std::string prefixed(const std::string& wrapped, const std::string& prefix) {
    return prefix + rejoined(wrapped, "\n", "\n" + prefix);
}

TEST(DecodedForms, AWrappedBase64KeyIsReplacedWholeHoweverItIsWrappedOrQuoted) {
    const std::string pem = testing::rsa_key_pem();
    const std::string lf76 = testing::wrapped_base64(pem, 76);
    const std::string marker = "[REDACTED:private_key]";
    // The block with its tenth line spoilt, so that the whole no longer decodes: the lines from the
    // begin line's on are the key still.
    std::string spoilt = lf76;
    spoilt.replace(76 * 9 + 9, 4, "////");
    // The key cut short: no end line.
    const std::string cut = lf76.substr(0, 77 * 12);
    struct Case {
        const char* form;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"76 columns", "key:\n" + lf76 + "done", "key:\n" + marker + "\ndone"},
        {"64 columns", "key:\n" + testing::wrapped_base64(pem, 64) + "done", "key:\n" + marker + "\ndone"},
        {"76 columns, CRLF", "key:\r\n" + testing::wrapped_base64(pem, 76, "\r\n") + "done",
         "key:\r\n" + marker + "\r\ndone"},
        {"64 columns, CRLF", testing::wrapped_base64(pem, 64, "\r\n"), marker + "\r\n"},
        {"a shell command", "echo '" + rejoined(lf76, "\n", "\n") + "' | base64 -d > key.pem",
         "echo '" + marker + "' | base64 -d > key.pem"},
        {"indented", "config:\n" + prefixed(lf76, "    "), "config:\n    " + marker},
        {"quoted in a reply", prefixed(lf76, "> "), "> " + marker},
        {"added in a diff", "@@ -0,0 +1,30 @@\n" + prefixed(lf76, "+"), "@@ -0,0 +1,30 @@\n" + marker},
        {"JSON-escaped line breaks", "\"" + rejoined(lf76, "\n", "\\n") + "\"", "\"" + marker + "\""},
        {"a line spoilt", "k " + spoilt, "k " + marker + "\n"},
        {"followed by a line that starts like base64", lf76 + "Thanks_all=1", marker + "\nThanks_all=1"},
        {"cut before its end line", "k " + cut + "(rest lost)", "k " + marker + "\n(rest lost)"},
    };
    for (const Case& c : cases) {
        const RedactionOutcome outcome = redact_secrets(c.text);
        EXPECT_EQ(outcome.text(), c.expected) << c.form;
        EXPECT_EQ(outcome.redactions(), (Redactions{{"private_key", 1}})) << c.form;
        EXPECT_EQ(testing::blocks_found(outcome.text(), testing::rsa_key_blocks()), 0u) << c.form;
        // The upload scrub reads the same forms.
        EXPECT_EQ(scrub_for_upload(c.text).text(), c.expected) << c.form;
    }
}

TEST(DecodedForms, WrappedBase64WithoutASecretKeepsItsBytes) {
    std::string prose;
    for (int i = 0; i < 12; ++i) prose += "Line " + std::to_string(i) + " of a plain report with nothing to hide.\n";
    // A key's bare body is binary once decoded: no rule can read it, and it stays as it was.
    const std::string pem = testing::rsa_key_pem();
    const std::string body = pem.substr(pem.find('\n') + 1, 65 * 5);
    for (const std::string& text : {testing::wrapped_base64(prose, 76), testing::wrapped_base64(prose, 64, "\r\n"),
                                    "body:\n" + body + "end"}) {
        const RedactionOutcome outcome = redact_secrets(text);
        EXPECT_FALSE(outcome.changed()) << text << " -> " << outcome.text();
    }
}

TEST(DecodedForms, TheUploadScrubAndTheDocumentScanReadThemToo) {
    const std::string bearer = std::string("abcdefghij") + "klmnop1234";
    EXPECT_EQ(scrub_for_upload("Authorization: Bearer%20" + bearer).text(),
              "Authorization: [REDACTED:authorization_header]");
    EXPECT_EQ(scrub_for_upload("curl -H Bearer%20" + bearer).text(), "curl -H Bearer%20[REDACTED:bearer_token]");
    // The evaluation route refuses a body whose strings hold an encoded secret, as a plain one.
    for (const std::string& name : {"Parser %41" + kKey.substr(1), "Parser " + util::base64::encode(kKey),
                                    "Parser \\\\u0041" + kKey.substr(1)}) {
        const auto fired = upload_rules_in_json_object(R"({"ticket":{"name":")" + name + R"("}})");
        ASSERT_TRUE(fired) << name;
        EXPECT_TRUE(fired->contains("aws_access_key")) << name;
    }
}

// The escapes spell the base64 (every character "\u"-escaped or percent-encoded), the other order
// from base64 holding escapes: its decoding is read too, a JWT's payload two base64 levels deep.
TEST(DecodedForms, Base64SpeltInEscapesIsReadToo) {
    const auto hex = [](unsigned char c) {
        constexpr char kDigits[] = "0123456789ABCDEF";
        return std::string{kDigits[c >> 4], kDigits[c & 0xF]};
    };
    const auto escaped = [&](const std::string& text) {
        std::string out;
        for (const char c : text) out += "\\u00" + hex(static_cast<unsigned char>(c));
        return out;
    };
    const auto percent = [&](const std::string& text) {
        std::string out;
        for (const char c : text) out += "%" + hex(static_cast<unsigned char>(c));
        return out;
    };
    const std::string key = std::string("AKIA") + "Q7RT2WX9ZB4KM6NP";
    const std::string line = "deploy with " + key + " now";
    const std::string base64 = util::base64::encode(line);
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9." + util::base64::encode(util::base64::encode(line)) + ".c2lnbmF0dXJlMTIzNDU2";
    for (const std::string& text : {escaped(base64), percent(base64), escaped(jwt)}) {
        SCOPED_TRACE(text);
        const RedactionOutcome outcome = scrub_for_upload("x " + text + " y");
        EXPECT_EQ(outcome.text().find(text), std::string_view::npos) << outcome.text();
        EXPECT_TRUE(outcome.text().starts_with("x [REDACTED:")) << outcome.text();
        EXPECT_TRUE(outcome.text().ends_with("] y")) << outcome.text();
        EXPECT_EQ(redact_secrets("x " + text + " y").text(), outcome.text());
    }
}

}  // namespace
}  // namespace kestrune::services::redaction

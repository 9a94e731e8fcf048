#include "services/redaction/json_upload_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::services::redaction {
namespace {

// Secrets are put together at run time so that the source holds none whole.
const std::string kJsonScanAwsTail = "QWERTYUIOPASDFGH";
const std::string kJsonScanGithubTail = std::string(36, 'a');
const std::string kJsonScanKeyBody = "MIIEowIBAAKCAQEA7Ux9bQ+abcdefghijklmnop";

std::vector<std::string> json_scan_fired_names(const Redactions& fired) {
    std::vector<std::string> names;
    for (const auto& [name, count] : fired) names.push_back(name);
    return names;
}

// JSON escapes, member names and the way a member name sits beside its value all hide nothing:
// each document names a rule that must fire on it.
TEST(JsonUploadScan, SecretsAreFoundInTheDocumentAsItsReaderDecodesIt) {
    struct Case {
        const char* what;
        std::string document;
        const char* rule;
    };
    const Case cases[] = {
        {"plain", "{\"doc\":\"AKIA" + kJsonScanAwsTail + "\"}", "aws_access_key"},
        {"a letter escaped", "{\"doc\":\"\\u0041KIA" + kJsonScanAwsTail + "\"}", "aws_access_key"},
        {"escaped in a nested array", "{\"a\":[1,{\"b\":[\"gh\\u0070_" + kJsonScanGithubTail + "\"]}]}", "github_token"},
        {"a member name", "{\"AKIA" + kJsonScanAwsTail + "\":1}", "aws_access_key"},
        {"an escaped key line",
         "{\"doc\":\"-----BEGIN RSA PRIVATE \\u004bEY-----\\n" + kJsonScanKeyBody + "\\n-----END RSA PRIVATE KEY-----\"}",
         "private_key"},
        {"a key that runs to the end of its value, with members after it",
         "{\"doc\":\"-----BEGIN RSA PRIVATE KEY-----\\n" + kJsonScanKeyBody + "\",\"n\":1}", "private_key"},
        {"escaped slashes", "{\"dsn\":\"postgres:\\/\\/admin:hunter22pw@db.internal:5432\\/app\"}",
         "connection_string_password"},
        {"a line of a multi-line value", "{\"pgpass\":\"# hosts\\ndb.internal:5432:app:admin:s3cretpw\\nnext\"}",
         "pgpass_line"},
        {"an escaped name beside its value", "{\"p\\u0061ssword\":\"correct-horse-battery\"}", "generic_assignment"},
        {"after a byte-order mark", "\xEF\xBB\xBF{\"doc\":\"AKIA" + kJsonScanAwsTail + "\"}", "aws_access_key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fired = upload_rules_in_json_object(c.document);
        ASSERT_TRUE(fired.has_value());
        EXPECT_TRUE(fired->contains(c.rule)) << ::testing::PrintToString(json_scan_fired_names(*fired));
    }
}

TEST(JsonUploadScan, AnOrdinaryDocumentFiresNothingAndOnlyAnObjectIsADocument) {
    const std::string clean[] = {
        "{}",
        "\xEF\xBB\xBF{}",
        "{\"title\":\"Add the \\u0041PI route\",\"n\":[1,-2.5e3,{\"x\":null,\"y\":true}],\"path\":\"src\\/a.cpp\"}",
        // Nesting is not limited: deeper than any tree reader would go.
        "{\"deep\":" + std::string(50'000, '[') + std::string(50'000, ']') + "}",
    };
    for (const std::string& document : clean) {
        SCOPED_TRACE(document.substr(0, 60));
        const auto fired = upload_rules_in_json_object(document);
        ASSERT_TRUE(fired.has_value());
        EXPECT_TRUE(fired->empty()) << ::testing::PrintToString(json_scan_fired_names(*fired));
    }
    const std::string not_objects[] = {
        "", "[]", "\"text\"", "null", "{\"a\":1} x", "{\"a\":}", "{\"a\":\"\\ud800\"}", "{\"deep\":" + std::string(1000, '['),
    };
    for (const std::string& text : not_objects) {
        EXPECT_FALSE(upload_rules_in_json_object(text).has_value()) << text.substr(0, 40);
    }
}

}  // namespace
}  // namespace kestrune::services::redaction

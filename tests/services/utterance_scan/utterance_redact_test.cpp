// Credential removal from agent texts before they are stored.
#include <gtest/gtest.h>

#include "services/utterance_scan/utterance_redact.hpp"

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
        {"git clone https://me:pw@host.test/r.git", false, "git clone https://***@host.test/r.git"},
        {"git clone HTTPS://me:pw@host.test/r.git", false, "git clone HTTPS://***@host.test/r.git"},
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
        {"nothing to see", false, "nothing to see"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_utterance(c.text, c.force_digest), c.redacted) << c.text;
}

}  // namespace
}  // namespace kestrune::services::utterance_scan

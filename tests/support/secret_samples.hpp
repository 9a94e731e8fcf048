// Credentials of the kinds a project's text commonly holds, for tests that prove none of them is
// kept. Each value is built from pieces so that no scanner of this repository mistakes the source
// for a leak.
//
// `needle` is what a test looks for in stored bytes: a lower-case run of letters and digits ending
// in a digit, so that it is found as it stands in a table, in a full-text index (which lower-cases
// terms, splits at punctuation and stems word endings, never digits) and in a log line alike.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::testing {

struct SecretSample {
    std::string kind;
    std::string line;    // how the secret stands in a document
    std::string needle;  // lower case; see above
};

// An AWS access key, a GitHub token, a Slack token, a password and a private key.
inline std::vector<SecretSample> readme_secrets() {
    const std::string aws = std::string("AKIA") + "QWERTYUIOPASDF12";
    const std::string github_body = std::string("Xy9Zq8Wv7Ut6Sr5Qp4On") + "3Ml2Kj1Ih0Gf9Ed8";
    const std::string slack_tail = std::string("Hq7Lm3Np9") + "Rs1Tv5";
    const std::string password = std::string("Zq8vN3kP7") + "wX2mR5t";
    const std::string key_body = std::string("MIIEowIBAAKCAQEAu7Jx9Kq2") + "Lw5Np8Rt3Vx6Zb9Cd2Fg5Hj8";
    const std::string dashes = "-----";
    return {
        {"aws", "Deploy key id: " + aws, "akiaqwertyuiopasdf12"},
        {"github", "CI token ghp_" + github_body, "xy9zq8wv7ut6sr5qp4on3ml2kj1ih0gf9ed8"},
        {"slack", "Bot: xoxb-2486013579-" + slack_tail, "hq7lm3np9rs1tv5"},
        {"password", "DB_PASSWORD=" + password, "zq8vn3kp7wx2mr5t"},
        {"private_key",
         dashes + "BEGIN RSA PRIVATE KEY" + dashes + "\n" + key_body + "\n" + dashes + "END RSA PRIVATE KEY" + dashes,
         "miieowibaakcaqeau7jx9kq2lw5np8rt3vx6zb9cd2fg5hj8"},
    };
}

// A README that holds every sample, one to a paragraph.
inline std::string readme_with_secrets() {
    std::string text = "# Payments service\n\nHow to run it locally.\n";
    for (const SecretSample& sample : readme_secrets()) text += "\n" + sample.line + "\n";
    return text;
}

inline std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The kinds of the samples whose needle `text` holds, ASCII case aside.
inline std::vector<std::string> secrets_found(std::string_view text, const std::vector<SecretSample>& samples) {
    const std::string lowered = lower_ascii(text);
    std::vector<std::string> kinds;
    for (const SecretSample& sample : samples) {
        if (lowered.find(sample.needle) != std::string::npos) kinds.push_back(sample.kind);
    }
    return kinds;
}

}  // namespace kestrune::testing

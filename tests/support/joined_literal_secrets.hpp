// A secret of each kind the redaction rules and the credential masks take, as code writes it in
// one string literal, and the same literal written as two joined pieces: two literals joined by
// "+", adjacent literals continued on the next line (Python's and C's implicit concatenation), and
// a JS template literal continued with a backslash. Whatever a road keeps of the joined forms it
// must keep of the one literal too. Values are built from pieces so that no scanner of this
// repository takes the source for a leak.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "support/secret_samples.hpp"

namespace kestrune::testing {

struct LiteralSecret {
    std::string rule;
    std::string before;   // what the literal is assigned to or passed as
    std::string literal;  // the string's value
    std::size_t split;    // where the joined forms cut it
    char quote = '"';
};

// One way of writing the literal in two pieces, the code line(s) it makes, and the same literal
// written whole with the same quotes.
struct JoinedForm {
    std::string name;
    std::string text;
    std::string whole;
};

inline std::vector<LiteralSecret> literal_secrets() {
    const std::string b64 = std::string("Zm9vYmFyYmF6cXV4cXV1eGNvcmdl") + "Z3JhdWx0Z2FycGx5d2FsZG8=";
    const std::string alnum = std::string("Xy9Zq8Wv7Ut6Sr5Qp4On") + "3Ml2Kj1Ih0Gf9Ed8";
    const std::string password = std::string("Vq7pW2xR9z") + "Kd4mT8";
    const std::string hex = std::string("22cb7f3a9e41d6b08c5f") + "2e7a9d13b64c0f8e5a21";
    const std::string dashes = "-----";
    return {
        {"aws_access_key", "key_id = ", std::string("AKIA") + "Q7RT2WX9ZB4KM6NP", 10},
        {"github_token", "gh = ", "ghp_" + alnum, 16},
        {"gitlab_pat", "gl = ", "glpat-" + alnum.substr(0, 20), 12},
        {"slack_token", "bot = ", std::string("xoxb-") + "2486013579-Hq7Lm3Np9Rs1Tv5", 14},
        {"slack_webhook", "hook = ", "https://hooks.slack.com/services/T" + alnum.substr(0, 8) + "/B" + alnum.substr(8, 8) + "/" + alnum.substr(0, 24), 60},
        {"stripe_key", "stripe = ", std::string("sk_") + "live_" + alnum.substr(0, 24), 14},
        {"sendgrid_key", "sg = ", "SG." + alnum.substr(0, 22) + "." + alnum.substr(2, 30), 20},
        {"anthropic_key", "claude = ", std::string("sk-") + "ant-api03-" + alnum, 20},
        {"openai_key", "oa = ", std::string("sk-") + "proj-" + alnum, 18},
        {"google_api_key", "maps = ", std::string("AIza") + alnum + "abc", 16},
        {"huggingface_token", "hub = ", std::string("hf_") + alnum, 14},
        {"npm_token", "npm = ", std::string("npm_") + alnum, 14},
        {"jwt", "jwt = ", std::string("eyJ") + "hbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0." + alnum.substr(0, 24), 30},
        {"azure_account_key", "conn = ", "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=" + b64, 70},
        {"kube_cert_data", "kube = ", "client-key-data: " + b64, 30},
        {"docker_auth", "cfg = ", "{\"auths\": {\"r.example\": {\"auth\": \"" + b64 + "\"}}}", 50, '\''},
        {"connection_string_password", "db = ", "postgres://app:" + password + "@db.internal:5432/app", 22},
        {"netrc_password", "f.write(", "machine example.com login user password " + password, 48},
        {"cli_password_flag", "cmd = ", "mysql -u root -p" + password + " app", 22},
        {"generic_assignment", "    password = ", password, 8},
        {"high_entropy_assignment", "signing_auth = ", hex, 20},
        {"private_key", "pem = ", dashes + "BEGIN RSA PRIVATE KEY" + dashes + "\\n" + b64 + alnum + "\\n" + dashes + "END RSA PRIVATE KEY" + dashes, 60},
        {"url_userinfo", "remote = ", "https://deploy:" + password + "@git.example.test/team/app.git", 20},
        {"authorization_header", "header = ", "Authorization: Token " + hex, 30},
        {"bearer_or_basic", "auth = ", "Bearer " + hex, 18},
        {"key_assignment", "query = ", "region=eu&api_key=" + password, 22},
    };
}

// The literal as one string, and in each joined form.
inline std::string one_literal(const LiteralSecret& secret) {
    return secret.before + secret.quote + secret.literal + secret.quote;
}

inline std::vector<JoinedForm> joined_forms(const LiteralSecret& secret) {
    const std::string q(1, secret.quote);
    const std::string first = secret.literal.substr(0, secret.split);
    const std::string second = secret.literal.substr(secret.split);
    const std::string whole = one_literal(secret);
    return {
        {"plus", secret.before + q + first + q + " + " + q + second + q, whole},
        {"plus over lines", secret.before + "(" + q + first + q + " +\n    " + q + second + q + ")", whole},
        {"adjacent over lines", secret.before + "(" + q + first + q + "\n    " + q + second + q + ")", whole},
        {"template continued", secret.before + "`" + first + "\\\n" + second + "`",
         secret.before + "`" + secret.literal + "`"},
    };
}

// The runs of `width` characters of the literal that lie wholly on one side of the cut.
inline std::vector<std::string> literal_pieces(const LiteralSecret& secret, std::size_t width = 8) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at + width <= secret.literal.size(); ++at) {
        if (at < secret.split && at + width > secret.split) continue;
        pieces.push_back(secret.literal.substr(at, width));
    }
    return pieces;
}

// The joined forms by "+" and over lines as samples of a document: the needle is the first run of
// at least eight letters and digits ending in a digit in the literal's second piece (a term of its
// own in an index, which splits at the quotes); a secret whose second piece has none is left out.
inline std::vector<SecretSample> joined_literal_samples() {
    constexpr std::size_t kShortestNeedle = 8;
    std::vector<SecretSample> samples;
    for (const LiteralSecret& secret : literal_secrets()) {
        const std::string second = secret.literal.substr(secret.split);
        std::string needle;
        for (std::size_t at = 0; at < second.size() && needle.empty();) {
            std::size_t end = at;
            while (end < second.size() && std::isalnum(static_cast<unsigned char>(second[end]))) ++end;
            std::size_t last = end;
            while (last > at && !std::isdigit(static_cast<unsigned char>(second[last - 1]))) --last;
            if (last - at >= kShortestNeedle) needle = lower_ascii(second.substr(at, last - at));
            at = end + 1;
        }
        if (needle.empty()) continue;
        for (const JoinedForm& form : joined_forms(secret)) {
            if (form.whole != one_literal(secret)) continue;
            samples.push_back({secret.rule + " " + form.name, form.text, needle});
        }
    }
    return samples;
}

}  // namespace kestrune::testing

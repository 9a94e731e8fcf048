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
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/base64.hpp"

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

// Six credentials an agent may write (an AWS key pair, a GitHub token, a Slack bot token, a Stripe
// live key, a postgres address with its password, a private-key block), each in the four forms a
// text may carry it: as typed, JSON-escaped (the first letter of each value as a backslash-u
// escape, slashes and line breaks escaped, the key block's KEY with an escaped K), percent-encoded
// (as a URL component, the first letter of each value encoded too) and base64-wrapped. `kind` is
// "<secret> <form>"; a base64 form's needle is a run of its own text.
inline std::vector<SecretSample> encoded_agent_secrets() {
    struct Secret {
        std::string kind;
        std::string line;
        std::vector<std::string> values;
        std::string needle;
    };
    const std::string aws = std::string("AKIA") + "2RTQ7WVKZLM4XNP8";
    const std::string aws_secret = std::string("wJalrXUtnFEMI/K7MDENG/") + "bPxRfiCY9vQz3Lk1Hs2Tq";
    const std::string github = std::string("ghp_") + "Xy9Zq8Wv7Ut6Sr5Qp4On" + "3Ml2Kj1Ih0Gf9Ed8Rt";
    const std::string slack = std::string("xoxb-") + "2486013579-" + "Hq7Lm3Np9Rs1Tv5";
    const std::string stripe = std::string("sk_live_") + "Ab3Cd4Ef5Gh6" + "Ij7Kl8Mn9Op0";
    const std::string password = std::string("Vq7pW2xR9z") + "Kd4mT8";
    const std::string key_body = std::string("MIIEowIBAAKCAQEAu7Jx9Kq2") + "Lw5Np8Rt3Vx6Zb9Cd2Fg5Hj8";
    const std::string dashes = "-----";
    const Secret secrets[] = {
        {"aws", "AWS_ACCESS_KEY_ID=" + aws + " AWS_SECRET_ACCESS_KEY=" + aws_secret, {aws, aws_secret},
         "bpxrficy9vqz3lk1hs2tq"},
        {"github", "token " + github, {github}, "xy9zq8wv7ut6sr5qp4on3ml2kj1ih0gf9ed8rt"},
        {"slack", "bot " + slack, {slack}, "hq7lm3np9rs1tv5"},
        {"stripe", "charge with " + stripe, {stripe}, "ab3cd4ef5gh6ij7kl8mn9op0"},
        {"postgres", "postgres://app:" + password + "@db.internal:5432/app", {"postgres"}, "vq7pw2xr9zkd4mt8"},
        {"private_key",
         dashes + "BEGIN RSA PRIVATE KEY" + dashes + "\n" + key_body + "\n" + dashes + "END RSA PRIVATE KEY" + dashes,
         {},
         "miieowibaakcaqeau7jx9kq2lw5np8rt3vx6zb9cd2fg5hj8"},
    };
    const auto hex = [](char c) {
        constexpr char kDigits[] = "0123456789ABCDEF";
        return std::string{kDigits[(c >> 4) & 0xF], kDigits[c & 0xF]};
    };
    const auto replace_first = [](std::string text, const std::string& from, const std::string& to) {
        if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const auto replace_all = [](const std::string& text, char from, const std::string& to) {
        std::string out;
        for (const char c : text) out += c == from ? to : std::string(1, c);
        return out;
    };
    const auto url_component = [&](const std::string& text) {
        std::string out;
        for (const char c : text) {
            const bool kept = std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
            out += kept ? std::string(1, c) : "%" + hex(c);
        }
        return out;
    };
    std::vector<SecretSample> samples;
    for (const Secret& secret : secrets) {
        std::string json = secret.line;
        std::string percent = url_component(secret.line);
        for (const std::string& value : secret.values) {
            json = replace_first(json, value, "\\u00" + hex(value[0]) + value.substr(1));
            percent = replace_first(percent, url_component(value), "%" + hex(value[0]) + url_component(value.substr(1)));
        }
        json = replace_first(replace_all(replace_all(json, '/', "\\/"), '\n', "\\n"), "PRIVATE KEY", "PRIVATE \\u004bEY");
        const std::string base64 = util::base64::encode(secret.line);
        samples.push_back({secret.kind + " plain", secret.line, secret.needle});
        samples.push_back({secret.kind + " json", json, secret.needle});
        samples.push_back({secret.kind + " percent", percent, secret.needle});
        samples.push_back({secret.kind + " base64", base64, lower_ascii(base64.substr(8, 24))});
    }
    return samples;
}

// A 2048-bit RSA key as `openssl genrsa 2048` prints it: the begin line, 1,588 characters of
// body (a fixed pseudo-random DER-shaped run) in lines of 64, the end line and a final break.
inline std::string rsa_key_pem() {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string body = "MIIEpAIBAAKCAQEA";
    std::uint32_t state = 20261229;
    while (body.size() < 1588) {
        state = state * 1103515245u + 12345u;
        body += kAlphabet[(state >> 16) % kAlphabet.size()];
    }
    const std::string dashes = "-----";
    std::string pem = dashes + "BEGIN RSA PRIVATE KEY" + dashes + "\n";
    for (std::size_t at = 0; at < body.size(); at += 64) pem += body.substr(at, 64) + "\n";
    return pem + dashes + "END RSA PRIVATE KEY" + dashes + "\n";
}

// `text` base64-encoded as the `base64` tool prints it: lines of `width` characters ended by
// `line_break`, the last one too.
inline std::string wrapped_base64(std::string_view text, std::size_t width, std::string_view line_break = "\n") {
    const std::string encoded = util::base64::encode(text);
    std::string out;
    for (std::size_t at = 0; at < encoded.size(); at += width) out.append(encoded.substr(at, width)).append(line_break);
    return out;
}

// Four credentials that only the credential masks know (an Authorization header with the Token
// scheme in a curl command, one with the Basic scheme in a dictionary, a URL's user-info password,
// a JSON-escaped "pass" assignment), each as typed and in five encodings: base64 as the `base64`
// tool wraps it, base64 on one line, base64 of that base64, every byte percent-encoded and every
// character a backslash-u escape. `kind` is "<secret> <form>"; a needle is a run of the form's own
// spelling of the value (of the text for base64).
inline std::vector<SecretSample> mask_class_secrets() {
    struct Secret {
        std::string kind;
        std::string line;
        std::string value;
    };
    const std::string token = std::string("22cb7f3a9e41d6b08c5f") + "2e7a9d13b64c0f8e5a21";
    const std::string basic = std::string("ZGVwbG95OmhvcnNlYmF0dGVyeXN0YXBs") + "ZTEyMzQ5";
    const std::string password = std::string("Hq4vZ8mK2") + "wRt7Np3";
    const std::string pass = std::string("Lp9xWc4Rt") + "Zm2Qv8";
    const Secret secrets[] = {
        {"token header", "curl -sS -H \"Authorization: Token " + token + "\" https://api.example.test/v1/items?page=2",
         token},
        {"basic header", "requests.get(url, headers={'Authorization': 'Basic " + basic + "'}, timeout=30)", basic},
        {"url userinfo", "git clone https://deploy:" + password + "@git.example.test/team/payments-service.git", password},
        {"escaped pass", "payload = \"{\\\"user\\\": \\\"svc-payments\\\", \\\"pass\\\": \\\"" + pass +
                             "\\\"}\"",
         pass},
    };
    const auto hex = [](unsigned char c) {
        constexpr char kDigits[] = "0123456789ABCDEF";
        return std::string{kDigits[c >> 4], kDigits[c & 0xF]};
    };
    const auto percent = [&](const std::string& text) {
        std::string out;
        for (const char c : text) out += "%" + hex(static_cast<unsigned char>(c));
        return out;
    };
    const auto escaped = [&](const std::string& text) {
        std::string out;
        for (const char c : text) out += "\\u00" + hex(static_cast<unsigned char>(c));
        return out;
    };
    std::vector<SecretSample> samples;
    for (const Secret& secret : secrets) {
        const std::string base64 = util::base64::encode(secret.line);
        const std::string twice = util::base64::encode(base64);
        samples.push_back({secret.kind + " plain", secret.line, lower_ascii(secret.value)});
        samples.push_back({secret.kind + " base64 wrapped", wrapped_base64(secret.line, 76), lower_ascii(base64.substr(4, 24))});
        samples.push_back({secret.kind + " base64 line", base64, lower_ascii(base64.substr(4, 24))});
        samples.push_back({secret.kind + " base64 twice", twice, lower_ascii(twice.substr(4, 24))});
        samples.push_back({secret.kind + " percent", percent(secret.line), lower_ascii(percent(secret.value))});
        samples.push_back({secret.kind + " escaped", escaped(secret.line), lower_ascii(escaped(secret.value))});
    }
    return samples;
}

// Secrets a shell script, C or Python writes as one quoted string continued over lines with a
// backslash before each line break (LF or CR LF), alone and after a secret-like name. The needle is
// the string's last line, which a reading of one line at a time keeps.
inline std::vector<SecretSample> split_string_secrets() {
    struct Split {
        std::string kind;
        std::string before;  // what the string stands after, its opening quote included
        std::string first;
        std::string second;
        std::string after;
    };
    const Split splits[] = {
        {"aws key in an export", "export AWS_ACCESS_KEY_ID=\"", std::string("AKIA") + "LAAL", "MEL33243MLIB", "\""},
        {"github token after its name", "GITHUB_TOKEN = \"", std::string("ghp_") + "R8bX2kLq9Zt4Wm", "7Nc3Vd6Fh1Jp5Ys0Ga8Ue2", "\""},
        {"token argument", "client = Client(token=\"", std::string("tq7Lm2Xv9") + "Rb4Kc8Nw3", "Zp6Hd1Fy5Js0", "\")"},
        {"stripe key in c", "static const char *kKey = \"", std::string("sk_") + "live_4eC39HqLyjWD", "arjtT1zdp7dc5m2", "\";"},
        {"password in python", "    password = '", std::string("Hq4vZ8m") + "K2wRt", "7Np3Lx9Qd4", "'"},
    };
    std::vector<SecretSample> samples;
    for (const Split& split : splits) {
        const std::string needle = lower_ascii(split.second);
        samples.push_back({split.kind + " lf", split.before + split.first + "\\\n" + split.second + split.after, needle});
        samples.push_back(
            {split.kind + " crlf", split.before + split.first + "\\\r\n" + split.second + split.after, needle});
    }
    return samples;
}

// The 16-character blocks of the key's body, lower-cased, and of its base64 form wrapped at 76
// columns: what must not be found anywhere once the key went through a redacting road.
inline std::vector<std::string> rsa_key_blocks() {
    std::string body;
    std::string pem = rsa_key_pem();
    for (std::size_t at = pem.find('\n') + 1; pem.compare(at, 5, "-----") != 0; at = pem.find('\n', at) + 1) {
        body += pem.substr(at, pem.find('\n', at) - at);
    }
    std::vector<std::string> blocks;
    for (const std::string& run : {body, util::base64::encode(pem)}) {
        for (std::size_t at = 0; at + 16 <= run.size(); at += 16) blocks.push_back(lower_ascii(run.substr(at, 16)));
    }
    return blocks;
}

// How many of `blocks` `text` holds, ASCII case aside.
inline std::size_t blocks_found(std::string_view text, const std::vector<std::string>& blocks) {
    const std::string lowered = lower_ascii(text);
    return static_cast<std::size_t>(std::ranges::count_if(
        blocks, [&](const std::string& block) { return lowered.find(block) != std::string::npos; }));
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

// The ID token's checks, in their order: form, payload encoding, claims, issuer, audience, expiry,
// nonce; the first failing step decides the text.
#include "services/auth/id_token.hpp"

#include <gtest/gtest.h>

#include "util/base64url.hpp"

namespace kestrune::services::auth::id_token_cases {
namespace {

// Puts ID tokens together from hand-written claims and gives them to verify_id_token with a fixed
// issuer, client, nonce and time, expecting either success or an exact error text. claims_json
// joins raw JSON values into an object and jwt_of wraps that text as the middle part of a token.
// Most failing cases spoil a single thing in otherwise good input, so the text shows which step
// refused it; a case with two faults shows which step comes first.
constexpr std::uint64_t kNow = 1'800'000'000;
constexpr const char* kIssuer = "https://clerk.acme.dev";
constexpr const char* kClient = "AbCdEfGh12345678";
constexpr const char* kNonce = "nonce-of-this-sign-in";

// Only the payload varies; the parts around it are the same for each token. The text need not be
// valid JSON, which lets cases reach the parser's errors.
std::string jwt_of(std::string_view payload_json) {
    return "eyJhbGciOiJSUzI1NiJ9." + util::base64url::encode(payload_json) + ".c2lnbmF0dXJl";
}

// Values are inserted as raw JSON, so a text brings its own quotes and a case can pass a number, a
// list or null instead. An empty value leaves the member out. The audience comes first, which
// fixes its error column: in {"aud":5 the digit is the eighth character, hence "column 8" in the
// table.
std::string claims_json(std::string_view iss, std::string_view aud, std::string_view exp, std::string_view nonce) {
    std::string out = "{";
    auto member = [&out](std::string_view name, std::string_view value) {
        if (value.empty()) return;
        // The opening brace alone has size 1, so a comma is added only after an earlier member,
        // even when the first ones are left out.
        if (out.size() > 1) out += ',';
        out += "\"" + std::string(name) + "\":" + std::string(value);
    };
    member("aud", aud);
    member("iss", iss);
    member("exp", exp);
    member("nonce", nonce);
    return out + "}";
}

const std::string kGoodIss = "\"https://clerk.acme.dev\"";
const std::string kGoodAud = "\"AbCdEfGh12345678\"";
// One second ahead is the shortest lifetime that still passes; an expiry equal to kNow is already
// expired.
const std::string kGoodExp = std::to_string(kNow + 1);
const std::string kGoodNonce = "\"nonce-of-this-sign-in\"";

TEST(IdTokenTest, ChecksInOrderWithTheirTexts) {
    struct Case {
        const char* name;
        std::string token;
        std::string want;  // empty: passes
    };
    // Cases also build on this text directly: good.substr(1) drops the opening brace so that a
    // second iss can be put in front.
    const std::string good = claims_json(kGoodIss, kGoodAud, kGoodExp, kGoodNonce);
    // The object has 106 bytes and the space makes 107, which encode to 143 characters. One equals
    // sign would complete the last group of four, so the padded case carries correct padding and
    // is still refused.
    const std::string padded_payload = util::base64url::encode(good + " ");  // not a multiple of 3 bytes
    ASSERT_NE(padded_payload.size() % 4, 0u);
    // The decoding cases each break one base64url rule. The plus sign, code 43, stands at offset 2
    // and belongs to the standard alphabet only. Five characters leave one over, whose 6 bits
    // cannot fill a byte. Two characters carry 12 bits for one byte, and the 4 left over must be
    // zero, which z, code 122, does not give. An empty middle part still counts as a part, so
    // "a..c" passes the form check and fails in the JSON parser.
    const Case cases[] = {
        {"all claims right", jwt_of(good), ""},
        {"two parts", "a." + util::base64url::encode(good), "id_token is not a JWT"},
        {"four parts", jwt_of(good) + ".x", "id_token is not a JWT"},
        {"empty payload part", "a..c", "id_token claims parse failed: EOF while parsing a value at line 1 column 0"},
        {"padded payload", "a." + padded_payload + "=.c", "id_token payload decode failed: Invalid padding"},
        {"standard alphabet", "a.ey+J.c", "id_token payload decode failed: Invalid symbol 43, offset 2."},
        {"one character over", "a.eyJhb.c", "id_token payload decode failed: Invalid input length: 5"},
        {"leftover bits", "a.ez.c", "id_token payload decode failed: Invalid last symbol 122, offset 1."},
        {"not an object", jwt_of("true"),
         "id_token claims parse failed: invalid type: boolean `true`, expected struct IdTokenClaims at line 1 column "},
        {"trailing bytes", jwt_of(good + " x"), "id_token claims parse failed: trailing characters at line 1 column "},
        {"white space around", jwt_of(" \n" + good + "\n "), ""},
        {"iss missing", jwt_of(claims_json("", kGoodAud, kGoodExp, kGoodNonce)),
         "id_token claims parse failed: missing field `iss` at line 1 column "},
        {"exp missing", jwt_of(claims_json(kGoodIss, kGoodAud, "", kGoodNonce)),
         "id_token claims parse failed: missing field `exp` at line 1 column "},
        {"exp a fraction", jwt_of(claims_json(kGoodIss, kGoodAud, "1800000001.5", kGoodNonce)),
         "id_token claims parse failed: invalid type: floating point `1800000001.5`, expected i64 at line 1 column "},
        {"exp a text", jwt_of(claims_json(kGoodIss, kGoodAud, "\"1800000001\"", kGoodNonce)),
         "id_token claims parse failed: invalid type: string \"1800000001\", expected i64 at line 1 column "},
        {"member twice", jwt_of("{\"iss\":\"a\"," + good.substr(1)),
         "id_token claims parse failed: duplicate field `iss` at line 1 column "},
        {"aud a number", jwt_of(claims_json(kGoodIss, "5", kGoodExp, kGoodNonce)),
         "id_token claims parse failed: data did not match any variant of untagged enum Audience at line 1 column 8"},
        {"aud a list holding a number", jwt_of(claims_json(kGoodIss, "[\"AbCdEfGh12345678\",1]", kGoodExp, kGoodNonce)),
         "id_token claims parse failed: data did not match any variant of untagged enum Audience at line 1 column "},
        {"iss with trailing slashes", jwt_of(claims_json("\"https://clerk.acme.dev//\"", kGoodAud, kGoodExp, kGoodNonce)),
         ""},
        {"iss in other letter case", jwt_of(claims_json("\"https://Clerk.acme.dev\"", kGoodAud, kGoodExp, kGoodNonce)),
         "id_token issuer mismatch: https://Clerk.acme.dev"},
        {"iss wrong and expired: issuer first", jwt_of(claims_json("\"https://other.dev/\"", kGoodAud, "1", kGoodNonce)),
         "id_token issuer mismatch: https://other.dev/"},
        {"aud list holding the client", jwt_of(claims_json(kGoodIss, "[\"x\",\"AbCdEfGh12345678\"]", kGoodExp, kGoodNonce)),
         ""},
        {"aud empty list", jwt_of(claims_json(kGoodIss, "[]", kGoodExp, kGoodNonce)), "id_token audience mismatch"},
        {"aud null", jwt_of(claims_json(kGoodIss, "null", kGoodExp, kGoodNonce)), "id_token audience mismatch"},
        {"aud missing", jwt_of(claims_json(kGoodIss, "", kGoodExp, kGoodNonce)), "id_token audience mismatch"},
        {"aud another client", jwt_of(claims_json(kGoodIss, "[\"abcdefgh12345678\"]", kGoodExp, kGoodNonce)),
         "id_token audience mismatch"},
        {"exp this very second", jwt_of(claims_json(kGoodIss, kGoodAud, std::to_string(kNow), kGoodNonce)),
         "id_token expired"},
        {"exp negative", jwt_of(claims_json(kGoodIss, kGoodAud, "-5", kGoodNonce)), "id_token expired"},
        {"nonce missing", jwt_of(claims_json(kGoodIss, kGoodAud, kGoodExp, "")), "id_token nonce mismatch"},
        {"nonce null", jwt_of(claims_json(kGoodIss, kGoodAud, kGoodExp, "null")), "id_token nonce mismatch"},
        {"nonce of another sign-in", jwt_of(claims_json(kGoodIss, kGoodAud, kGoodExp, "\"nonce-of-this-sign-In\"")),
         "id_token nonce mismatch"},
    };
    for (const auto& c : cases) {
        const auto verified = verify_id_token(c.token, kIssuer, kClient, kNonce, kNow);
        if (c.want.empty()) {
            // The error is streamed only when the expectation fails, so it is not read from a
            // success.
            EXPECT_TRUE(verified.has_value()) << c.name << ": " << verified.error();
            continue;
        }
        // Stops here on an unexpected success, because the lines below read the error.
        ASSERT_FALSE(verified.has_value()) << c.name;
        ASSERT_EQ(verified.error().kind(), AppError::Kind::Auth) << c.name;
        const std::string text = verified.error().payload_text();
        // Texts ending in "column " are checked up to the column, whose number is the reader's.
        if (c.want.ends_with("column ")) {
            EXPECT_TRUE(text.starts_with(c.want)) << c.name << ": " << text;
        } else {
            EXPECT_EQ(text, c.want) << c.name;
        }
        // payload_text leaves out the prefix of the error's kind, and to_string puts it in front.
        EXPECT_EQ(verified.error().to_string(), "auth error: " + text) << c.name;
    }
}

// The table puts the slashes on the token's side, this test on the expected side. Trailing slashes
// are ignored on both, while letter case still counts.
TEST(IdTokenTest, ExpectedIssuerWithTrailingSlashMatchesTheBareIssuer) {
    const std::string token = jwt_of(claims_json(kGoodIss, kGoodAud, kGoodExp, kGoodNonce));
    EXPECT_TRUE(verify_id_token(token, "https://clerk.acme.dev/", kClient, kNonce, kNow).has_value());
}

}  // namespace
}  // namespace kestrune::services::auth::id_token_cases

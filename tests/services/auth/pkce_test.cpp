// The per-sign-in secrets: sizes, independence of each draw, and the S256 challenge.
#include "services/auth/pkce.hpp"

#include <gtest/gtest.h>

#include "util/base64url.hpp"
#include "util/sha256.hpp"

namespace kestrune::services::auth::pkce_cases {
namespace {

// Checks the random secrets of a sign-in and the challenge derived from one of them. Two generated
// sets are measured and compared, so a constant or repeated draw shows up as equal values. The
// challenge function is then held against known pairs, and the token generator against a table of
// byte counts that also explains the sizes in the first test: 32 bytes become 43 characters and 16
// become 22.
TEST(PkceMaterialTest, FreshValuesOfTheRightSizesWithAMatchingChallenge) {
    auto first = generate_pkce_material();
    auto second = generate_pkce_material();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    for (const auto* material : {&*first, &*second}) {
        EXPECT_EQ(material->code_verifier.size(), 43u);
        EXPECT_EQ(material->code_challenge.size(), 43u);
        EXPECT_EQ(material->state.size(), 22u);
        EXPECT_EQ(material->nonce.size(), 22u);
        for (const auto& text : {material->code_verifier, material->code_challenge, material->state, material->nonce}) {
            EXPECT_TRUE(util::base64url::decode(text).has_value()) << text;
        }
        // The hash runs over the verifier's 43 characters as text, not over the bytes they decode
        // to.
        EXPECT_EQ(material->code_challenge, util::base64url::encode(util::sha256_bytes(material->code_verifier)));
        // The three random values are separate draws.
        EXPECT_NE(material->state, material->nonce);
        EXPECT_FALSE(material->code_verifier.starts_with(material->state));
    }
    EXPECT_NE(first->code_verifier, second->code_verifier);
    EXPECT_NE(first->state, second->state);
    EXPECT_NE(first->nonce, second->nonce);
}

TEST(PkceMaterialTest, ChallengeIsTheS256OfTheVerifierCharacters) {
    // The example of RFC 7636, appendix B.
    const std::pair<std::string, std::string> cases[] = {
        {"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
        {"", "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"},
    };
    for (const auto& [verifier, challenge] : cases) EXPECT_EQ(code_challenge_of(verifier), challenge) << verifier;
}

TEST(PkceMaterialTest, UrlSafeTokenLengthFollowsTheByteCount) {
    // Unpadded base64url turns 3 bytes into 4 characters: for 32 bytes, ten groups give 40 and the
    // two bytes left over give 3 more, so 43, while 48 bytes divide evenly into 64.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {1, 2}, {16, 22}, {32, 43}, {48, 64}};
    for (const auto& [bytes, chars] : cases) {
        auto token = random_urlsafe_token(bytes);
        ASSERT_TRUE(token.has_value());
        EXPECT_EQ(token->size(), chars) << bytes;
        EXPECT_EQ(token->find_first_of("+/="), std::string::npos) << *token;
    }
}

}  // namespace
}  // namespace kestrune::services::auth::pkce_cases

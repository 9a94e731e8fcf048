// The token and revocation requests against the fake provider on loopback.
#include "services/auth/oauth_requests.hpp"

#include <gtest/gtest.h>

#include "support/fake_oauth_provider.hpp"

namespace kestrune::services::auth {
namespace {

using testing::FakeOAuthProvider;
using testing::FakeOAuthReply;

// Checks the form encoder, then sends refresh and revocation requests to a fake provider on
// loopback, comparing both the results and the requests the provider recorded. Token replies are
// queued before the request they answer. Failed token requests carry a transient flag: 400, 401,
// 403 and 404 are final, while 408, 429, 503, a redirect, an unreadable success body and no answer
// at all are transient. Revocation reports a plain error without such a flag.
TEST(OAuthForm, SerialisesAsTheUrlStandardDoes) {
    EXPECT_EQ(form_urlencoded({{"grant_type", "refresh_token"}, {"refresh_token", "a b+c/=&~*"}, {"client_id", "Ab-._9"}}),
              "grant_type=refresh_token&refresh_token=a+b%2Bc%2F%3D%26%7E*&client_id=Ab-._9");
    EXPECT_EQ(form_urlencoded({{"x", "\xC3\xA9"}}), "x=%C3%A9");
}

TEST(OAuthTokenRequest, PostsTheFormAndReadsTheAnswer) {
    FakeOAuthProvider provider;
    provider.queue_token(testing::token_answer("acc", "ref", 3600));
    auto answer = post_token_request(provider.base_url(), refresh_grant_form("old refresh", "client1"));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->access_token, "acc");
    EXPECT_EQ(answer->refresh_token, "ref");
    EXPECT_EQ(answer->expires_in, 3600);
    // A member missing from the answer is an empty optional, not an empty text.
    EXPECT_EQ(answer->id_token, std::nullopt);

    const auto seen = provider.token_requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // The order of the form's fields is part of the comparison, and the space in the token arrives
    // as a plus.
    EXPECT_EQ(seen[0].body, "grant_type=refresh_token&refresh_token=old+refresh&client_id=client1");
    // The lookup gives a pointer that is null for a missing header; the empty text turns that into
    // an ordinary mismatch.
    EXPECT_EQ(seen[0].headers.find("Content-Type") ? *seen[0].headers.find("Content-Type") : "",
              "application/x-www-form-urlencoded");
}

TEST(OAuthTokenRequest, ClassifiesRefusalsAndUnreadableAnswers) {
    struct Case {
        FakeOAuthReply reply;
        bool transient;
        std::string message;
    };
    const std::string grant = R"({"error":"invalid_grant","error_description":"expired"})";
    // The last rows follow the body's bytes into the message, which is UTF-8. Byte E9 is é in
    // ISO-8859-1 and becomes C3 A9; byte 80 is the euro sign in windows-1252 and becomes E2 82 AC.
    // FF FE marks little-endian UTF-16 and wins over the utf-8 label. That literal needs its
    // length of 6, because it holds zero bytes. Without a charset the invalid FF becomes the
    // replacement character, EF BF BD.
    const Case cases[] = {
        {{400, grant, "application/json", {}}, false, "OAuth token endpoint returned 400 Bad Request: " + grant},
        {{401, "", "", {}}, false, "OAuth token endpoint returned 401 Unauthorized: "},
        {{403, "no", "text/plain", {}}, false, "OAuth token endpoint returned 403 Forbidden: no"},
        {{404, "", "", {}}, false, "OAuth token endpoint returned 404 Not Found: "},
        {{408, "", "", {}}, true, "OAuth token endpoint returned 408 Request Timeout: "},
        {{429, "slow", "text/plain", {}}, true, "OAuth token endpoint returned 429 Too Many Requests: slow"},
        {{503, "", "", {}}, true, "OAuth token endpoint returned 503 Service Unavailable: "},
        // A redirect is not followed and says nothing about the grant.
        {{302, "", "", {}}, true, "OAuth token endpoint returned 302 Found: "},
        // Refused bodies are decoded by their charset; BOMs override the label.
        {{400, "caf\xE9", "text/plain; charset=ISO-8859-1", {}}, false,
         "OAuth token endpoint returned 400 Bad Request: caf\xC3\xA9"},
        {{400, "\x80", "text/plain; charset=\"windows-1252\"", {}}, false,
         "OAuth token endpoint returned 400 Bad Request: \xE2\x82\xAC"},
        {{400, std::string("\xFF\xFEh\0i\0", 6), "text/plain; charset=utf-8", {}}, false,
         "OAuth token endpoint returned 400 Bad Request: hi"},
        {{400, "a\xFFz", "text/plain", {}}, false, "OAuth token endpoint returned 400 Bad Request: a\xEF\xBF\xBDz"},
    };
    FakeOAuthProvider provider;
    for (const auto& c : cases) {
        provider.queue_token(c.reply);
        auto answer = post_token_request(provider.base_url(), refresh_grant_form("r", "c"));
        ASSERT_FALSE(answer) << c.message;
        EXPECT_EQ(answer.error().transient, c.transient) << c.message;
        EXPECT_EQ(answer.error().message, c.message);
    }
}

TEST(OAuthTokenRequest, SuccessBodiesThatAreNoTokenAnswerAreTransient) {
    // Each body breaks one rule: the access token is required and may appear once, the lifetime is
    // a whole number, and the answer is a JSON object. 9223372036854775808 is 2^63, one more than
    // a signed 64-bit integer holds.
    const char* bodies[] = {
        R"({"refresh_token":"r"})",
        R"({"access_token":"a","expires_in":3600.5})",
        R"({"access_token":"a","expires_in":"3600"})",
        R"({"access_token":"a","expires_in":9223372036854775808})",
        R"({"access_token":"a","access_token":"b"})",
        R"([1])",
        "not json",
    };
    FakeOAuthProvider provider;
    for (const char* body : bodies) {
        provider.queue_token({200, body, "application/json", {}});
        auto answer = post_token_request(provider.base_url(), refresh_grant_form("r", "c"));
        ASSERT_FALSE(answer) << body;
        EXPECT_TRUE(answer.error().transient) << body;
        // Only the start is compared, since the rest is the parser's own text.
        EXPECT_TRUE(answer.error().message.starts_with("Failed to parse token response: ")) << answer.error().message;
    }
}

TEST(OAuthTokenRequest, AcceptsNegativeLifetimesNullsAndUnknownMembers) {
    // The parser is called directly, without a provider. A null refresh token reads as an absent
    // one, the unknown scope is skipped, and the lifetime of -5 is kept and not raised to zero.
    auto answer = parse_token_response(R"({"access_token":"a","refresh_token":null,"expires_in":-5,"scope":"x"})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->expires_in, -5);
    EXPECT_EQ(answer->refresh_token, std::nullopt);
}

TEST(OAuthTokenRequest, NoAnswerIsTransientAndTheBaseIsUsedAsConfigured) {
    std::string base;
    {
        // Destroyed at the end of the block while its address is kept, so nothing answers the
        // request that follows.
        FakeOAuthProvider gone;
        base = gone.base_url();
    }
    auto answer = post_token_request(base, refresh_grant_form("r", "c"));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().transient);
    EXPECT_TRUE(answer.error().message.starts_with("OAuth token request failed: ")) << answer.error().message;

    FakeOAuthProvider provider;
    // The extra slash is not removed, so the path starts with two and the provider answers 404
    // without a queued reply.
    auto doubled = post_token_request(provider.base_url() + "/", refresh_grant_form("r", "c"));
    ASSERT_FALSE(doubled);
    EXPECT_EQ(doubled.error().message, "OAuth token endpoint returned 404 Not Found: not found");
}

TEST(OAuthRevoke, PostsTheTokenAndReportsRefusals) {
    FakeOAuthProvider provider;
    // No reply is set yet, so this uses the provider's default one; the 204 below shows that an
    // empty success also counts.
    ASSERT_TRUE(revoke_refresh_token(provider.base_url(), "client1", "the refresh"));
    provider.set_revoke_reply({204, "", "", {}});
    ASSERT_TRUE(revoke_refresh_token(provider.base_url(), "client1", "r2"));
    provider.set_revoke_reply({401, "nope", "text/plain", {}});
    auto refused = revoke_refresh_token(provider.base_url(), "client1", "r3");
    ASSERT_FALSE(refused);
    // The body "nope" is left out of the text, unlike with the token endpoint, whose errors quote
    // it.
    EXPECT_EQ(refused.error().to_string(), "auth error: OAuth revoke endpoint returned 401 Unauthorized");

    const auto seen = provider.revoke_requests();
    // The refused request is recorded too, so the count includes all three.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].body, "token=the+refresh&token_type_hint=refresh_token&client_id=client1");
}

}  // namespace
}  // namespace kestrune::services::auth

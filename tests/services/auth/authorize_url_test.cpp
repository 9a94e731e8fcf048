// The authorization page's address: the base as configured, eight parameters in their order,
// every value encoded with only the unreserved characters left as they are.
#include "services/auth/authorize_url.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::auth::authorize_url_cases {
namespace {

// Builds authorization addresses from one fixed set of PKCE values and compares them with literal
// text, so a changed order, escape or treatment of the base shows up as a string difference. The
// first test compares whole addresses for several bases and client ids. The second takes the query
// apart into names, so an added, dropped or moved parameter is seen by name. The challenge, state
// and nonce hold only characters that stay unescaped.
PkceMaterial fixed_pkce() {
    // The first value must not reach the address; the second test searches the whole address for
    // this text.
    return PkceMaterial{"verifier-not-sent", "CHALLENGE_abc-123", "state_XYZ-0", "nonce~9.z"};
}

TEST(AuthorizeUrlTest, ParametersInOrderWithTheirExactEncoding) {
    struct Case {
        const char* name;
        std::string base;
        std::string client_id;
        std::string redirect;
        std::string want;
    };
    // Nothing here depends on a case. Spaces become %20 and colons %3A, not the plus sign of form
    // encoding.
    const std::string tail =
        "&scope=openid%20profile%20email%20user%3Aorg%3Aread&state=state_XYZ-0&nonce=nonce~9.z"
        "&code_challenge=CHALLENGE_abc-123&code_challenge_method=S256";
    // Escaping works on bytes: é is two bytes in UTF-8 and gives %C3%A9.
    const Case cases[] = {
        {"loopback redirect", "https://clerk.acme.dev", "AbCdEfGh12345678", "http://127.0.0.1:53682/oauth/callback",
         "https://clerk.acme.dev/oauth/authorize?response_type=code&client_id=AbCdEfGh12345678"
         "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Foauth%2Fcallback" +
             tail},
        {"base kept as configured, trailing slash doubled", "https://clerk.acme.dev/", "id", "r",
         "https://clerk.acme.dev//oauth/authorize?response_type=code&client_id=id&redirect_uri=r" + tail},
        {"reserved and non-ASCII bytes of a client id", "http://127.0.0.1:9", "a b+c&d=e/é", "x",
         "http://127.0.0.1:9/oauth/authorize?response_type=code&client_id=a%20b%2Bc%26d%3De%2F%C3%A9&redirect_uri=x" +
             tail},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_authorize_url(c.base, c.client_id, c.redirect, fixed_pkce()), c.want) << c.name;
    }
}

TEST(AuthorizeUrlTest, HoldsExactlyTheEightParametersOfTheRequest) {
    const std::string url = build_authorize_url("https://b", "c", "r", fixed_pkce());
    const std::string query = url.substr(url.find('?') + 1);
    std::vector<std::string> names;
    // With <= a query ending in an ampersand would add one last empty name and fail the
    // comparison; after a normal last pair, at is size + 1 and the loop ends.
    for (std::size_t at = 0; at <= query.size();) {
        const std::size_t amp = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, amp - at);
        names.push_back(pair.substr(0, pair.find('=')));
        at = amp + 1;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "state", "nonce",
                                               "code_challenge", "code_challenge_method"}));
    EXPECT_EQ(url.find("verifier-not-sent"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::services::auth::authorize_url_cases

/*
 * Drives two redactors through tables of input and expected output. redact_secret_params gets a
 * path or a full URL, redact_secret_params_in_text gets running text with addresses in it. In
 * both, the name of a secret parameter stays, its value becomes REDACTED, and the text around it
 * must come back unchanged.
 */
#include "util/url_redact.hpp"

#include <gtest/gtest.h>

namespace kestrune::util::url {
namespace {

// A name counts when, percent-decoded and with ASCII case ignored, it equals a listed word or ends
// in _token or _key. access%5Ftoken decodes to access_token and is hidden, yet is written back in
// its encoded form; mytoken, token_id and apikey have no such ending and stay.
TEST(RedactSecretParams, HidesOnlySecretLookingValues) {
    struct Case {
        const char* what;
        std::string_view in;
        std::string_view out;
    };
    // The rows also fix where a parameter starts and ends. One may follow '?', '&', ';' or '#',
    // even inside another's value, as in next=/home?key=k. A further '=' does not end a value, so
    // sig=a=b=c loses all of it, while '/' ends that of a path parameter, so ;token=t/x keeps /x.
    // An empty value is replaced too, but a name without '=' is left alone.
    const Case cases[] = {
        {"no query", "/api/v1/health", "/api/v1/health"},
        {"plain parameters kept", "/x?page=2&sort=name", "/x?page=2&sort=name"},
        {"token", "/ipc/events?token=abc123", "/ipc/events?token=REDACTED"},
        {"among others", "/x?a=1&token=s3cr3t&b=2", "/x?a=1&token=REDACTED&b=2"},
        {"every name", "/x?key=1&secret=2&password=3&code=4&sig=5",
         "/x?key=REDACTED&secret=REDACTED&password=REDACTED&code=REDACTED&sig=REDACTED"},
        {"suffix _token", "/cb?access_token=a&refresh_token=b&_token=c", "/cb?access_token=REDACTED&refresh_token=REDACTED&_token=REDACTED"},
        {"any ASCII case", "/x?TOKEN=a&Api_Token=b&Sig=c", "/x?TOKEN=REDACTED&Api_Token=REDACTED&Sig=REDACTED"},
        {"percent-encoded name", "/x?%74oken=a&to%4Ben=b&access%5Ftoken=c", "/x?%74oken=REDACTED&to%4Ben=REDACTED&access%5Ftoken=REDACTED"},
        {"semicolon separator", "/x?a=1;key=k", "/x?a=1;key=REDACTED"},
        {"repeated", "/x?token=a&token=b", "/x?token=REDACTED&token=REDACTED"},
        {"empty value", "/x?token=", "/x?token=REDACTED"},
        {"value holding '='", "/x?sig=a=b=c&n=1", "/x?sig=REDACTED&n=1"},
        {"name without value", "/x?token&debug", "/x?token&debug"},
        {"lookalike names kept", "/x?tokens=1&mytoken=2&token_id=3&keys=4&codec=5&passwords=6",
         "/x?tokens=1&mytoken=2&token_id=3&keys=4&codec=5&passwords=6"},
        {"secret in the path is not a parameter", "/token=abc/x", "/token=abc/x"},
        {"full URL with fragment", "https://h.example/cb?code=c#access_token=t&state=s",
         "https://h.example/cb?code=REDACTED#access_token=REDACTED&state=s"},
        {"hash route with a query", "/x#/page?token=t", "/x#/page?token=REDACTED"},
        {"URL inside a value", "/login?next=/home?key=k&x=1", "/login?next=/home?key=REDACTED&x=1"},
        {"empty parameters kept", "/x?&&token=t&", "/x?&&token=REDACTED&"},
        {"bare question mark", "/x?", "/x?"},
        {"invalid UTF-8 passes through", "/x?q=\xff&key=\xfe", "/x?q=\xff&key=REDACTED"},
        {"suffix _key", "/x?api_key=a&Access_Key=b&apikey=c", "/x?api_key=REDACTED&Access_Key=REDACTED&apikey=c"},
        {"path parameter", "/files;token=t/x", "/files;token=REDACTED/x"},
        {"path parameters of several segments", "/a;v=1;api_key=k/b;sig=s;n=2?page=2",
         "/a;v=1;api_key=REDACTED/b;sig=REDACTED;n=2?page=2"},
        {"path parameter at the end", "/a/b;token=t", "/a/b;token=REDACTED"},
        {"path parameter without value", "/a;token/b", "/a;token/b"},
        {"empty path parameters kept", "/a;;/b;", "/a;;/b;"},
        {"full URL with a path parameter", "https://h.example/s;jsessionid=1;token=t?x=1#y",
         "https://h.example/s;jsessionid=1;token=REDACTED?x=1#y"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secret_params(c.in), c.out) << c.what;
}

// In running text a name counts only right after a separator: token=abc following a blank stays,
// even when a '?' stands before the blank. A blank also ends the value, which keeps the rest of
// the sentence readable.
TEST(RedactSecretParamsInText, HidesParametersOfAddressesInsideWords) {
    struct Case {
        const char* what;
        std::string_view in;
        std::string_view out;
    };
    // Two addresses in one text are handled one after the other: the value 1 of sig ends at the
    // blank, then b? opens a new list in which password is hidden and n=3 is kept.
    const Case cases[] = {
        {"no address", "request failed: token=abc", "request failed: token=abc"},
        {"address in a message", "GET /api/v1/x?token=abc failed (401)", "GET /api/v1/x?token=REDACTED failed (401)"},
        {"value ends at a quote", R"({"url":"http://h/cb?code=c&state=s"})", R"({"url":"http://h/cb?code=REDACTED&state=s"})"},
        {"fragment and semicolon", "/#ipc=1;key=k x", "/#ipc=1;key=REDACTED x"},
        {"two addresses", "a?sig=1 b?password=2&n=3", "a?sig=REDACTED b?password=REDACTED&n=3"},
        {"value holding '='", "x?sig=a=b c", "x?sig=REDACTED c"},
        {"empty value", "x?token= y", "x?token=REDACTED y"},
        {"lookalike names kept", "x?tokens=1&codec=2", "x?tokens=1&codec=2"},
        {"name cut by a blank", "x? token=1", "x? token=1"},
        {"separator at the end", "what?", "what?"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secret_params_in_text(c.in), c.out) << c.what;
}

}  // namespace
}  // namespace kestrune::util::url

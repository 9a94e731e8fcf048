// The crash-report address: which texts are usable and where they send envelopes.
#include "services/crash_report/dsn.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::crash_report {
namespace {

TEST(CrashReportDsnTest, UsableAddressesGiveTheEnvelopeUrlAndTheAuthHeader) {
    struct Case {
        std::string text, url, key;
    };
    const Case cases[] = {
        {"https://5b1c0e97d2a4f8361e0c7b94a25d3f80@o1.ingest.example.com/4507",
         "https://o1.ingest.example.com/api/4507/envelope/", "5b1c0e97d2a4f8361e0c7b94a25d3f80"},
        {"http://publickey@127.0.0.1:9000/42", "http://127.0.0.1:9000/api/42/envelope/", "publickey"},
        {"http://k@localhost:9000/42/", "http://localhost:9000/api/42/envelope/", "k"},
        {"https://k@sentry.example.org:8443/relay/7", "https://sentry.example.org:8443/relay/api/7/envelope/", "k"},
        // The retired secret key is dropped, never sent.
        {"https://k:secret@sentry.example.org/7", "https://sentry.example.org/api/7/envelope/", "k"},
    };
    for (const auto& c : cases) {
        auto dsn = parse_dsn(c.text);
        ASSERT_TRUE(dsn.has_value()) << c.text;
        EXPECT_EQ(dsn->text, c.text);
        EXPECT_EQ(envelope_url(*dsn), c.url) << c.text;
        EXPECT_EQ(auth_header(*dsn, "1.0.8"), "Sentry sentry_version=7, sentry_key=" + c.key + ", sentry_client=kestrune/1.0.8");
    }
}

TEST(CrashReportDsnTest, UnusableAddressesGiveNone) {
    for (const char* text : {
             "",
             "not an address",
             "https://o1.ingest.example.com/4507",    // no key
             "https://k@o1.ingest.example.com/",      // no project
             "https://k@o1.ingest.example.com/abc",   // project not numeric
             "https://k@o1.ingest.example.com/7?x=1", // a query has no meaning here
             "https://a%20b@o1.ingest.example.com/7", // a key that cannot go into a header
             "http://k@o1.ingest.example.com/7",      // reports would cross the network in clear
             "ftp://k@o1.ingest.example.com/7",
         }) {
        EXPECT_FALSE(parse_dsn(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace kestrune::services::crash_report

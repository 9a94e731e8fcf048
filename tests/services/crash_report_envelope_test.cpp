// The envelope's wire form: three lines of compact JSON, the item header counting the payload's bytes.
#include "services/crash_report/envelope.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/time.hpp"

namespace kestrune::services::crash_report {
namespace {

TEST(CrashReportEnvelopeTest, HeaderItemAndEventEachOnALine) {
    const auto dsn = parse_dsn("http://publickey@127.0.0.1:9000/42");
    ASSERT_TRUE(dsn);
    const nlohmann::json event = {{"event_id", "00112233445566778899aabbccddeeff"},
                                  {"level", "error"},
                                  {"message", {{"formatted", "caf\xc3\xa9 \"x\""}}}};
    const auto sent_at = util::time::parse_rfc3339("2024-05-06T07:08:09.123456Z");
    ASSERT_TRUE(sent_at);

    const std::string payload =
        R"({"event_id":"00112233445566778899aabbccddeeff","level":"error","message":{"formatted":"café \"x\""}})";
    EXPECT_EQ(envelope_body(event, *dsn, *sent_at),
              R"({"event_id":"00112233445566778899aabbccddeeff","dsn":"http://publickey@127.0.0.1:9000/42",)"
              R"("sent_at":"2024-05-06T07:08:09.123456Z"})"
              "\n" R"({"type":"event","length":)" +
                  std::to_string(payload.size()) + R"(,"content_type":"application/json"})" "\n" + payload + "\n");
}

}  // namespace
}  // namespace kestrune::services::crash_report

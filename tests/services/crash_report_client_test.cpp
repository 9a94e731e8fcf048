// The crash-report client against a fake ingest on 127.0.0.1: the envelope it posts, the scope it
// adds, the hooks every report passes, and that callers never wait on the service.
#include "services/crash_report/client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/crash_report/install_id.hpp"
#include "services/crash_report/options.hpp"
#include "support/fake_ingest.hpp"

namespace kestrune::services::crash_report {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// 32 hexadecimal digits, the form is_valid_install_id accepts; event ids are checked with the same
// function.
constexpr const char* kId = "0123456789abcdef0123456789abcdef";
constexpr const char* kHome = "/home/ana";

class CrashReportClientTest : public ::testing::Test {
protected:
    // The install id and the reporting switch are global to the process, so they are set before
    // each test and switched off after it.
    void SetUp() override {
        ASSERT_TRUE(ingest_.running());
        set_install_id(std::string(kId));
        CRASH_REPORTING_ACTIVE.store(true);
    }
    void TearDown() override { switch_crash_reporting_off(); }

    // A client as the program builds it, with the home folder "/home/ana".
    std::shared_ptr<Client> client(std::size_t queue_limit = kSendQueueLimit) {
        // Uses the program's own options, hooks included; only the address and the queue limit are
        // the test's.
        auto options = crash_report_options(parse_dsn(ingest_.dsn()), std::filesystem::path(kHome));
        options.queue_limit = queue_limit;
        return Client::create(std::move(options));
    }

    // Belongs to the fixture, so it outlives the clients, which are local to the test bodies.
    testing::FakeIngest ingest_;
};

json message_event(const std::string& text) { return {{"level", "error"}, {"message", {{"formatted", text}}}}; }
json breadcrumb(const std::string& text) { return {{"level", "warning"}, {"message", text}}; }

TEST_F(CrashReportClientTest, PostsAnEnvelopeWithTheScopeTheUserAndTheLastBreadcrumbs) {
    auto reporter = client();
    reporter->set_tag("cohort", "general");
    // Five more than the 100 that are kept: steps 0 to 4 fall out, so the first one sent is step 5
    // and the last step 104.
    for (int i = 0; i < 105; ++i) reporter->add_breadcrumb(breadcrumb("step " + std::to_string(i) + " in /home/ana/src"));
    auto event = message_event("open /home/ana/notes.txt failed");
    // The caller's user and server name must not go out: the user is replaced by the install id
    // alone, and the server name is removed.
    event["user"] = {{"email", "ana@example.com"}, {"id", "someone"}};
    event["server_name"] = "ana-laptop";
    reporter->capture_event(std::move(event));

    const auto got = ingest_.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    const auto& envelope = got[0];
    EXPECT_EQ(envelope.path, "/api/42/envelope/");
    EXPECT_EQ(envelope.auth, "Sentry sentry_version=7, sentry_key=publickey, sentry_client=kestrune/" KESTRUNE_VERSION);
    EXPECT_EQ(envelope.content_type, "application/x-sentry-envelope");
    EXPECT_EQ(envelope.header["dsn"], ingest_.dsn());
    EXPECT_EQ(envelope.item["type"], "event");
    // The length is counted in bytes of the payload, as an envelope reader needs it to find the
    // end of the item.
    EXPECT_EQ(envelope.item["length"], envelope.payload_bytes);

    const json& sent = envelope.event;
    EXPECT_EQ(sent["event_id"], envelope.header["event_id"]);
    EXPECT_TRUE(is_valid_install_id(sent["event_id"].get<std::string>()));
    EXPECT_EQ(sent["release"], "kestrune@" KESTRUNE_VERSION);
    EXPECT_EQ(sent["environment"], "production");
    EXPECT_EQ(sent["platform"], "native");
    EXPECT_TRUE(sent.contains("timestamp"));
    EXPECT_EQ(sent["tags"], (json{{"cohort", "general"}}));
    EXPECT_EQ(sent["user"], (json{{"id", kId}}));
    EXPECT_FALSE(sent.contains("server_name"));
    // The home folder is shortened to "~" in the message, and in the breadcrumbs too.
    EXPECT_EQ(sent["message"]["formatted"], "open ~/notes.txt failed");
    const auto& crumbs = sent["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 100u);
    EXPECT_EQ(crumbs.front()["message"], "step 5 in ~/src");
    EXPECT_EQ(crumbs.back()["message"], "step 104 in ~/src");
}

TEST_F(CrashReportClientTest, NothingLeavesWhileReportingIsOffAndItStopsAtOnce) {
    auto reporter = client();
    reporter->capture_event(message_event("before"));
    // The first report must have arrived before the switch, or it might be held back as well and
    // the counts below would depend on timing.
    ASSERT_EQ(ingest_.wait_for(1).size(), 1u);

    switch_crash_reporting_off();
    reporter->add_breadcrumb(breadcrumb("while off"));
    reporter->capture_event(message_event("while off"));
    // Once the flush succeeds nothing is pending, so a count of 1 means the second report was
    // refused and not merely late.
    ASSERT_TRUE(reporter->flush(5s));
    EXPECT_EQ(ingest_.received().size(), 1u);

    // Back on without an id: the report carries no user, and nothing kept from the off period.
    CRASH_REPORTING_ACTIVE.store(true);
    // Only the switch was turned on again. Switching off had also cleared the install id, so there
    // is no user to send.
    reporter->capture_event(message_event("after"));
    const auto got = ingest_.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].event["message"]["formatted"], "after");
    EXPECT_FALSE(got[1].event.contains("user"));
    EXPECT_FALSE(got[1].event.contains("breadcrumbs"));
}

TEST_F(CrashReportClientTest, CallersNeverWaitForAStalledServiceAndCloseGivesUpAtItsTimeout) {
    constexpr std::size_t kLimit = 4;
    auto reporter = client(kLimit);
    // Must come before the first report, or the service could answer it and the sender would not
    // be stuck.
    ingest_.hold();
    reporter->capture_event(message_event("in flight"));
    // Shows that the sender has taken the first report out of the queue, which leaves all 4 places
    // free. The ten that follow then lose exactly 6.
    ASSERT_EQ(ingest_.wait_for(1).size(), 1u);
    // The sender is stuck on the first; the queue takes `kLimit` more and drops the rest.
    for (int i = 0; i < 10; ++i) reporter->capture_event(message_event("queued " + std::to_string(i)));
    EXPECT_EQ(reporter->dropped(), 10u - kLimit);
    // The held request cannot finish within 100 ms, so close reports failure instead of waiting
    // on.
    EXPECT_FALSE(reporter->close(100ms));
    reporter->capture_event(message_event("after close"));
    EXPECT_EQ(reporter->dropped(), 10u - kLimit);  // refused before the hooks, so not counted
    // Lets the stuck request end before the client and the fake service are destroyed.
    ingest_.release();
}

TEST_F(CrashReportClientTest, CloseDeliversWhatIsQueuedWithinItsTimeout) {
    auto reporter = client();
    for (int i = 0; i < 3; ++i) reporter->capture_event(message_event("queued " + std::to_string(i)));
    // True means the queue was emptied in time, so the count can be read at once without waiting.
    EXPECT_TRUE(reporter->close(10s));
    EXPECT_EQ(ingest_.received().size(), 3u);
}

TEST_F(CrashReportClientTest, ATooManyRequestsAnswerSilencesTheClientForTheServicesWait) {
    auto reporter = client();
    // The second value is the wait in seconds, one hour, far longer than the test runs.
    ingest_.answer_with(429, "3600");
    reporter->capture_event(message_event("first"));
    ASSERT_EQ(ingest_.wait_for(1).size(), 1u);
    // The request arriving does not mean its answer has been read. The flush makes sure the client
    // knows about the wait before the second report.
    ASSERT_TRUE(reporter->flush(5s));
    // The service would accept reports again, so the missing second request is the client's own
    // silence.
    ingest_.answer_with(200);
    reporter->capture_event(message_event("second"));
    ASSERT_TRUE(reporter->flush(5s));
    EXPECT_EQ(ingest_.received().size(), 1u);
}

TEST_F(CrashReportClientTest, WithoutAnAddressNothingIsKeptOrSent) {
    // Without an address there is nothing to wait for, so flush and close both succeed.
    auto reporter = Client::create(crash_report_options(std::nullopt, std::nullopt));
    EXPECT_FALSE(reporter->has_address());
    reporter->add_breadcrumb(breadcrumb("b"));
    reporter->capture_event(message_event("e"));
    EXPECT_TRUE(reporter->flush(1s));
    EXPECT_TRUE(reporter->close(1s));
    EXPECT_TRUE(ingest_.received().empty());
}

}  // namespace
}  // namespace kestrune::services::crash_report

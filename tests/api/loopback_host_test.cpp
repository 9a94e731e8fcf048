/*
 * Checks which Host values count as loopback, first on is_loopback_host alone and then through the
 * guards around a hook route. The fixture nests the two guards so that a request meets the local
 * token check, then the Host check, then the handler. The handler counts its calls in reached_,
 * which shows whether a refused request was stopped before it.
 */
#include "api/loopback_host.hpp"

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "logging/log.hpp"

namespace kestrune::api {
namespace {

using testing::kTestToken;
using testing::make_request;
using testing::run;

TEST(LoopbackHostTest, RecognisesOnlyLoopbackNamesWithOptionalPort) {
    // Letter case is ignored and the port is checked by form, not by range: 99999 is above the
    // highest TCP port and still passes, as does 0.
    for (const char* host : {"localhost", "LocalHost:8080", "127.0.0.1:49152", "[::1]:3000", "127.0.0.1", "[::1]",
                             "localhost:99999", "LOCALHOST:0"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    // A colon must be followed by one to five digits, so "localhost:", "localhost:123456" and
    // "localhost:80a" fail. IPv6 needs its brackets, and the name must match as a whole, which
    // rules out a longer domain starting with 127.0.0.1.
    for (const char* host : {"127.0.0.2", "::1", "localhost.", "localhost:", "", "localhost:123456", "[::1]x",
                             "[::1]:", "example.com", "localhost:80a", "127.0.0.1.evil.com", " localhost"}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

// The hook group inside the internal set, as the router builds it.
class HookChecksTest : public ::testing::Test {
protected:
    HookChecksTest() {
        Router hooks;
        // The lambda captures the fixture, so the router must not be used after the fixture is
        // gone.
        hooks.post("/hook/stop", [this](Request&) -> Outcome {
            ++reached_;
            return Response::empty(200);
        });
        Router internal = guard_internal_set(guard_hook_event_group(std::move(hooks)));
        router_.nest("/api/v1/internal", std::move(internal));
        router_.with_state(testing::test_state());
    }
    Response post(std::vector<std::pair<std::string, std::string>> headers) {
        return run(router_, make_request("POST", "/api/v1/internal/hook/stop", std::move(headers)));
    }
    Router router_;
    int reached_ = 0;
};

TEST_F(HookChecksTest, NonLoopbackOrMissingHostIsRefusedWithForbidden) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    std::vector<Headers> requests = {{{"X-Kestrune-Local-Token", kTestToken}}};  // no Host at all
    // The last two hold a control character and a byte outside ASCII. They must get the same 403
    // and log record as a readable foreign host.
    for (const char* host : {"127.0.0.2", "::1", "localhost.", "localhost:", "", "local\x7Fhost", "localhost\x80"}) {
        requests.push_back({{"X-Kestrune-Local-Token", kTestToken}, {"Host", host}});
    }
    for (const Headers& headers : requests) {
        const std::string host = headers.size() > 1 ? headers[1].second : "<none>";
        // A new capture for each request keeps the count below at one; a shared one would add up
        // the records of earlier requests.
        logging::Capture capture;
        Response response = post(headers);
        EXPECT_EQ(response.status(), 403) << host;
        EXPECT_EQ(response.http.body, R"({"error":{"code":"FORBIDDEN","message":"hook routes only accept loopback requests"}})");
        ASSERT_TRUE(response.error_log);
        EXPECT_EQ(response.error_log->code, "FORBIDDEN");
        auto records = capture.find("legacy hook request with a non-loopback Host refused");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, logging::Level::Warn);
        EXPECT_EQ(records[0].target, kLoopbackHostTarget);
        EXPECT_EQ(std::get<std::string>(*logging::find_field(records[0], "event")), "hook.host_rejected");
    }
    EXPECT_EQ(reached_, 0);
}

TEST_F(HookChecksTest, LoopbackHostPasses) {
    EXPECT_EQ(post({{"X-Kestrune-Local-Token", kTestToken}, {"Host", "LocalHost:8080"}}).status(), 200);
    EXPECT_EQ(post({{"X-Kestrune-Local-Token", kTestToken}, {"Host", "127.0.0.1:49152"}}).status(), 200);
    EXPECT_EQ(reached_, 2);
}

TEST_F(HookChecksTest, TokenIsCheckedBeforeTheHost) {
    logging::Capture capture;
    // Both headers are wrong here. A 401 without the Host warning shows that the token check ended
    // the request first.
    Response response = post({{"X-Kestrune-Local-Token", "wrong"}, {"Host", "evil.example"}});
    EXPECT_EQ(response.status(), 401);
    EXPECT_TRUE(capture.find("legacy hook request with a non-loopback Host refused").empty());
}

}  // namespace
}  // namespace kestrune::api

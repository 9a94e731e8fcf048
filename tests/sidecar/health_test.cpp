// The health probe's verdicts against a loopback server, and the health loop's reports.
#include "sidecar/health.hpp"

#include <gtest/gtest.h>

#include <future>

#include "sidecar/sidecar_fixture.hpp"
#include "sidecar/supervision.hpp"
#include "support/held_port.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::sidecar {
namespace {

std::string health_address(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/health"; }

TEST(SidecarHealthProbe, OnlyA2xxAnswerIsHealthy) {
    testing::StubGateway server;
    SidecarHost host;
    // Short enough that the reply held back for 5 s further down runs into the timeout.
    host.probe_timeout = 300ms;
    struct Case {
        int status;
        // Empty when the probe must succeed, otherwise the exact error text.
        std::optional<std::string> failure;
    };
    // 299 is the upper edge of the healthy range, and 301 must be reported as it is, not followed.
    // The error text says "non-200" although 204 and 299 pass as well. 432 has no registered
    // reason phrase, which brings out the placeholder text.
    const Case cases[] = {
        {200, std::nullopt},
        {204, std::nullopt},
        {299, std::nullopt},
        {301, "non-200 status 301 Moved Permanently"},
        {500, "non-200 status 500 Internal Server Error"},
        {503, "non-200 status 503 Service Unavailable"},
        {432, "non-200 status 432 <unknown status code>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The reply is queued before the probe runs, one for each round.
        server.push_for("/health", testing::StubReply{c.status, "", "", 0ms});
        auto probed = health_probe(host, health_address(server.port()));
        if (!c.failure) {
            EXPECT_TRUE(probed) << probed.error();
        } else {
            ASSERT_FALSE(probed);
            EXPECT_EQ(probed.error(), *c.failure);
        }
    }
    EXPECT_EQ(server.requests().back().method, "GET");
    EXPECT_EQ(server.requests().back().path, "/health");

    // No answer within the timeout, and nobody listening: the client's own texts.
    server.push_for("/health", testing::StubReply{200, "", "", 5s});
    const auto started = std::chrono::steady_clock::now();
    auto slow = health_probe(host, health_address(server.port()));
    // The limit lies between the 300 ms timeout and the 5 s reply: it leaves room for a slow
    // machine, yet a probe that waited for the answer would fail it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ASSERT_FALSE(slow);
    EXPECT_FALSE(slow.error().empty());
    server.release_waits();

    const testing::HeldPort nothing_listens;
    auto refused = health_probe(host, health_address(nothing_listens.port()));
    ASSERT_FALSE(refused);
    // Only a part of the text is compared, because the words around it belong to the HTTP client.
    EXPECT_NE(refused.error().find("Connection refused"), std::string::npos) << refused.error();
}

class SidecarHealthLoop : public ::testing::Test {
protected:
    // Seeds one restart time. Without it the list would be empty from the start, and the tests
    // that expect a healthy probe to clear it would prove nothing. The temporary guard holds the
    // lock until the end of the statement.
    SidecarHealthLoop() {
        manager_.restarts->lock_ignoring_poison()->times = {std::chrono::steady_clock::now()};
    }

    // Runs the loop of generation 0 and epoch 0 (the manager's first), reporting `restart_count`.
    std::future<void> run_loop(std::uint32_t restart_count) {
        // Runs on a thread of its own and uses the fixture's members through `this`. A future from
        // std::async waits in its destructor, so even a test that leaves early through an ASSERT
        // does not destroy those members under a running loop.
        return std::async(std::launch::async, [this, restart_count] {
            sidecar_health_loop(handles_, health_address(server_.port()), 0, 0, restart_count);
        });
    }

    // Must stay the first member: manager_ and handles_ are initialised from it, and members are
    // destroyed in reverse order.
    SidecarFixture fixture_;
    SidecarManager& manager_ = fixture_.manager(SidecarFixture::config_for("/bin/true"));
    SidecarHandles handles_ = fixture_.handles();
    testing::StubGateway server_;
    logging::Capture capture_;
};

TEST_F(SidecarHealthLoop, AHealthyFirstProbeReportsRunningAndClearsTheRestarts) {
    // get() returns only when the loop does, so one healthy probe has to end it. No reply is
    // configured, which means the stub's default answer must count as healthy.
    run_loop(2).get();
    const auto passed = capture_.find("sidecar health check passed");
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(text_field(passed[0], "attempt"), "1");
    EXPECT_EQ(passed[0].target, "kestrune::sidecar");
    EXPECT_TRUE(manager_.restarts->lock_ignoring_poison()->times.empty());
    // The reported 2 is the argument of run_loop; it does not come from the list of restart times,
    // which is empty by now.
    EXPECT_EQ(fixture_.statuses(), (std::vector<nlohmann::json>{SidecarFixture::payload("running", nullptr, 2, false)}));
    EXPECT_EQ(sidecar_status(*manager_.status), SidecarStatus::running());
}

TEST_F(SidecarHealthLoop, AnUnhealthyChildIsFailedAfterTheBudgetAndWatchedUntilItRecovers) {
    // Sets the default reply instead of queueing one, so every probe gets 503 until the default is
    // changed below.
    server_.set_default(testing::StubReply{503, "", "", 0ms});
    auto loop = run_loop(1);
    ASSERT_GE(fixture_.wait_status("failed"), 0);
    // The stored reason is lower case; the message the page shows is not.
    EXPECT_EQ(sidecar_status(*manager_.status), SidecarStatus::failed("health check timed out"));
    // Still probed after the budget; then it recovers.
    wait_records(capture_, "sidecar still unhealthy after the budget", 2);
    server_.set_default(testing::StubReply{200, "", "", 0ms});
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);

    const auto attempts = capture_.find("sidecar health check attempt failed");
    // The budget is three failed probes, numbered from 1. Probes after it are logged under a
    // different message, so they do not add to this count however long the loop goes on.
    ASSERT_EQ(attempts.size(), 3u);
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        EXPECT_EQ(attempts[i].level, logging::Level::Warn);
        EXPECT_EQ(text_field(attempts[i], "attempt"), std::to_string(i + 1));
        EXPECT_EQ(text_field(attempts[i], "reason"), "non-200 status 503 Service Unavailable");
    }
    const auto exhausted = capture_.find("sidecar health checks exhausted; still probing the live child");
    // Reaching the end of the budget is logged once, not again for each later probe that fails.
    ASSERT_EQ(exhausted.size(), 1u);
    EXPECT_EQ(exhausted[0].level, logging::Level::Error);
    EXPECT_EQ(capture_.find("sidecar health check passed after the budget; back to running").size(), 1u);
    // Failed reports no restarts (the child never became usable); the recovery reports the count.
    EXPECT_EQ(fixture_.statuses(), (std::vector<nlohmann::json>{
                                       SidecarFixture::payload("failed", "Health check timed out", 0, false),
                                       SidecarFixture::payload("running", nullptr, 1, false),
                                   }));
    // A late recovery clears the seeded restart time just as a healthy first probe does.
    EXPECT_TRUE(manager_.restarts->lock_ignoring_poison()->times.empty());
}

TEST_F(SidecarHealthLoop, ItEndsSilentlyWhenItsChildLeavesOrItsGenerationIsRetired) {
    // Waits long enough that the budget cannot run out while the test acts.
    fixture_.host().health = HealthSchedule{20ms, 1s, 10, 1s};
    server_.set_default(testing::StubReply{503, "", "", 0ms});
    auto loop = run_loop(0);
    // Waits for a first failed attempt, so that the loop is known to be running before its epoch
    // is taken away.
    wait_records(capture_, "sidecar health check attempt failed");
    // The epoch goes from 0 to 1 and the loop was started for 0, so it must stop without a report.
    manager_.child_epoch->fetch_add(1);
    ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
    // Which of the two messages appears depends on where the loop stood when the epoch changed, so
    // the test accepts either, but exactly one in total.
    EXPECT_EQ(capture_.find("health poll ended; its child exited").size() +
                  capture_.find("health poll result ignored; generation retired or child exited").size(),
              1u);

    // Puts the epoch back to the 0 that run_loop passes; otherwise the second loop would end for
    // the same reason as the first, before the retirement could be tested.
    manager_.child_epoch->store(0);
    auto retired = run_loop(0);
    // The capture still holds the first loop's failed attempt, so the second record is the one
    // that shows the new loop at work.
    wait_records(capture_, "sidecar health check attempt failed", 2);
    // The report checked at the end carries a restart count of 1. Both loops were given 0, so it
    // cannot be theirs; it agrees with the one seeded restart time, which no healthy probe has
    // cleared.
    ASSERT_TRUE(retire_and_kill_sidecar(manager_));
    ASSERT_EQ(retired.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(capture_.find("health poll ended; generation retired").size() +
                  capture_.find("health poll result ignored; generation retired or child exited").size(),
              1u);
    // Only the retire's own report: the loops said nothing.
    EXPECT_EQ(fixture_.statuses(), (std::vector<nlohmann::json>{SidecarFixture::payload("stopped", nullptr, 1, false)}));
}

}  // namespace
}  // namespace kestrune::sidecar

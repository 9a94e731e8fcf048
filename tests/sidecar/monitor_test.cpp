// What follows the end of an MCP server child: a stop, a restart within the limit, or a new port.
#include "sidecar/monitor.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

#include "app/app_state.hpp"
#include "sidecar/sidecar_fixture.hpp"
#include "sidecar/stop.hpp"
#include "sidecar/supervisor.hpp"
#include "sidecar/supervision.hpp"
#include "support/held_port.hpp"

namespace kestrune::sidecar {
namespace {

// Runs stub children under the sidecar supervision, lets them exit, kills them or has them clash
// on a port, and checks what the monitoring does next. Each test builds a manager from the
// fixture, opens a log capture before start_sidecar so that early records are not lost, and then
// waits for a status event or a log record before it reads shared state. Results are compared in
// three places: the recorded status events, the captured log, and the manager's own slots for
// child, live monitor, status, config and restart history. A pid of -1 stands for an empty child
// slot.
pid_t current_child(SidecarManager& manager) {
    auto held = manager.child->lock_ignoring_poison();
    // The guard lives until the return value is computed, so the null test and pid() see the same
    // child under one lock.
    return *held ? (*held)->pid() : -1;
}

// Serves both as the predicate for wait_status_where and as a filter over statuses(). The payload
// must contain the key, because operator[] on a const json object cannot add a missing one.
bool will_restart(const nlohmann::json& payload) { return payload["will_restart"] == true; }

TEST(SidecarMonitor, ACleanExitIsAStopWithoutRestart) {
    SidecarFixture fixture;
    // No port is given, so both are 0, and the stub ends by itself after 50 ms without any signal
    // from the test.
    auto& manager = fixture.manager(SidecarFixture::config_for(fixture.stub({{"KESTRUNE_STUB_EXIT_AFTER_MS", "50"}})));
    logging::Capture capture;
    ASSERT_TRUE(start_sidecar(manager, nullptr));
    // The wait gives the index of the matching event, or -1 after the timeout, so 0 or more means
    // that it arrived.
    ASSERT_GE(fixture.wait_status("stopped"), 0);
    wait_records(capture, "sidecar terminated cleanly");
    // Comparing the whole list also proves that no second "starting" came in between.
    EXPECT_EQ(fixture.statuses(), (std::vector<nlohmann::json>{SidecarFixture::payload("starting", nullptr, 0, false),
                                                               SidecarFixture::payload("running", nullptr, 0, false),
                                                               SidecarFixture::payload("stopped", nullptr, 0, false)}));
    // Polled, because the monitor may clear its slot a moment after the stopped event is out.
    EXPECT_TRUE(testing::eventually([&] { return !manager.live_monitor->lock_ignoring_poison()->has_value(); }));
    EXPECT_EQ(current_child(manager), -1);
    EXPECT_EQ(manager.child_epoch->load(), 2u) << "stored once, cleared once";
    // Each start of the stub leaves one .env file named after its pid, so one file means one
    // start.
    EXPECT_EQ(fixture.started_pids().size(), 1u);
}

TEST(SidecarMonitor, AKilledChildRestartsAfterTheBackoff) {
    SidecarFixture fixture;
    auto& manager = fixture.manager(SidecarFixture::config_for(fixture.stub()));
    logging::Capture capture;
    ASSERT_TRUE(start_sidecar(manager, nullptr));
    ASSERT_GE(fixture.wait_status("running"), 0);
    const pid_t first = current_child(manager);
    // Makes sure the stub is past its start before it is killed. It also ends the test if the slot
    // was empty: no record for -1 appears, and kill(-1, SIGKILL) would signal every process the
    // user may signal.
    ASSERT_TRUE(fixture.wait_recorded(first));
    ::kill(first, SIGKILL);

    const int restarting = fixture.wait_status_where(will_restart);
    ASSERT_GE(restarting, 0);
    // The first crash gives count 1, and the event already announces the restart while the backoff
    // is still ahead.
    EXPECT_EQ(fixture.statuses()[static_cast<std::size_t>(restarting)], SidecarFixture::payload("starting", nullptr, 1, true));
    // The child slot is read after this record, so that the pid found there is the replacement's
    // and not the killed child's.
    const auto restarted = wait_records(capture, "sidecar restarted");
    ASSERT_EQ(restarted.size(), 1u);
    const pid_t second = current_child(manager);
    EXPECT_NE(second, first);
    EXPECT_EQ(text_field(restarted[0], "pid"), std::to_string(second));
    // config_for leaves both ports at 0 here, and the restart keeps them.
    EXPECT_EQ(text_field(restarted[0], "port"), "0");

    const auto abnormal = capture.find("sidecar terminated abnormally");
    ASSERT_EQ(abnormal.size(), 1u);
    EXPECT_EQ(abnormal[0].level, logging::Level::Warn);
    EXPECT_EQ(text_field(abnormal[0], "code"), "None");
    // A process killed by a signal has no exit code, so the code field is None and the signal
    // field carries SIGKILL, which is 9.
    EXPECT_EQ(text_field(abnormal[0], "signal"), "Some(9)");
    const auto restarting_log = capture.find("auto-restarting sidecar");
    ASSERT_EQ(restarting_log.size(), 1u);
    EXPECT_EQ(text_field(restarting_log[0], "count"), "1");
    // The 30 ms come from the fixture's default restart history, fast_restarts(30ms).
    EXPECT_EQ(text_field(restarting_log[0], "backoff_ms"), "30");
    // The replacement reports Running with no restarts of its own, and its monitor is the live one.
    ASSERT_TRUE(testing::eventually([&] { return fixture.statuses().size() == 4; }));
    // The four events are starting, running, starting with count 1, and running. The count in the
    // last one is back to 0.
    EXPECT_EQ(fixture.statuses().back(), SidecarFixture::payload("running", nullptr, 0, false));
    // A held 0 is not the same as an empty slot: a monitor is still registered, while a final stop
    // or failure leaves no value here.
    EXPECT_EQ(*manager.live_monitor->lock_ignoring_poison(), std::optional<std::uint64_t>(0));
}

TEST(SidecarMonitor, TheFourthCrashWithinTheWindowIsTheRestartLimit) {
    SidecarFixture fixture;
    // Every run ends with code 1 after 20 ms. Four runs and three backoffs of 30 ms add about 170
    // ms to the start-up times, well inside the 10 s wait for "failed".
    auto& manager = fixture.manager(SidecarFixture::config_for(
        fixture.stub({{"KESTRUNE_STUB_EXIT_AFTER_MS", "20"}, {"KESTRUNE_STUB_EXIT_CODE", "1"}})));
    logging::Capture capture;
    ASSERT_TRUE(start_sidecar(manager, nullptr));
    ASSERT_GE(fixture.wait_status("failed"), 0);

    // Filtering leaves out the first start and any running reports, so the check does not depend
    // on how many of those arrive between crashes.
    std::vector<nlohmann::json> restarts;
    for (const auto& payload : fixture.statuses()) {
        if (will_restart(payload)) restarts.push_back(payload);
    }
    EXPECT_EQ(restarts, (std::vector<nlohmann::json>{SidecarFixture::payload("starting", nullptr, 1, true),
                                                     SidecarFixture::payload("starting", nullptr, 2, true),
                                                     SidecarFixture::payload("starting", nullptr, 3, true)}));
    // The count stays at 3: the fourth crash is refused and adds no restart.
    EXPECT_EQ(fixture.statuses().back(), SidecarFixture::payload("failed", "Restart limit exceeded", 3, false));
    EXPECT_EQ(sidecar_status(*manager.status), SidecarStatus::failed("Restart limit exceeded"));
    const auto limit = capture.find("Restart limit exceeded");
    ASSERT_EQ(limit.size(), 1u);
    EXPECT_EQ(limit[0].level, logging::Level::Error);
    // One first start and three restarts make four; the fourth crash starts nothing.
    EXPECT_EQ(fixture.started_pids().size(), 4u);
    EXPECT_TRUE(testing::eventually([&] { return !manager.live_monitor->lock_ignoring_poison()->has_value(); }));
}

TEST(SidecarMonitor, PortInUseRepicksThePortPointsTheAgentsAtItAndRestartsOnIt) {
    struct Case {
        const char* what;
        bool with_state;
    };
    for (const Case c : {Case{"state handed over", true}, Case{"state not handed over yet", false}}) {
        SCOPED_TRACE(c.what);
        SidecarFixture fixture;
        // Held for the whole round, so the first child is started on a port that is already in
        // use.
        const testing::HeldPort taken(testing::HeldPort::Listen::Yes);
        // Chosen in advance so that the test knows the number; the fixture's picker then hands out
        // exactly this port.
        const std::uint16_t fresh = testing::released_port();
        fixture.set_next_port(fresh);
        auto state = std::make_shared<app::AppState>();
        // The state begins with the old port, so its later value shows whether the change was
        // carried over to it.
        state->mcp_http_port.store(taken.port());
        std::vector<std::uint16_t> resynced_to;
        // The host callbacks must be in place before manager() is called, since that call hands
        // the host over. The second case returns null to stand for an app state that is not there
        // yet.
        fixture.host().app_state = [&]() { return c.with_state ? state : nullptr; };
        fixture.host().resync_all = [&](app::AppState&, std::uint16_t port) {
            resynced_to.push_back(port);
            // Two configs re-synced and two warnings: the log is expected to show both numbers and
            // one record per warning.
            return ResyncOutcome{2, {"first warning", "second warning"}};
        };
        auto& manager = fixture.manager(SidecarFixture::config_for(fixture.stub(), 0, taken.port()));
        // One earlier restart is put in the history, so finding it empty later proves that it was
        // cleared and not merely unused.
        manager.restarts->lock_ignoring_poison()->times = {std::chrono::steady_clock::now()};
        logging::Capture capture;
        ASSERT_TRUE(start_sidecar(manager, nullptr));
        const auto restarted = wait_records(capture, "sidecar restarted");
        ASSERT_FALSE(restarted.empty());

        const auto repicked = capture.find("sidecar reported port in use; re-picking port and re-syncing configs");
        ASSERT_EQ(repicked.size(), 1u);
        EXPECT_EQ(text_field(repicked[0], "old_port"), std::to_string(taken.port()));
        EXPECT_EQ(text_field(repicked[0], "new_port"), std::to_string(fresh));
        // The new port must also be stored in the config, because the next start reads it from
        // there.
        EXPECT_EQ(snapshot_config(*manager.config).mcp_http_port, fresh);
        EXPECT_TRUE(manager.restarts->lock_ignoring_poison()->times.empty()) << "a clash restores the restart budget";
        // The child the restart started, as it logged it: on a loaded machine another process may
        // take the fresh port before the child binds it, and the child is gone again by now.
        const pid_t pid = static_cast<pid_t>(std::stol(text_field(restarted[0], "pid")));
        ASSERT_TRUE(fixture.wait_recorded(pid));
        // The child learns its port from the environment, so the recorded file shows what the
        // replacement was really told.
        EXPECT_EQ(fixture.recorded_env(pid).at("KESTRUNE_MCP_HTTP_PORT"), std::to_string(fresh));
        const int clash = fixture.wait_status_where(will_restart);
        ASSERT_GE(clash, 0);
        // Count 0 together with will_restart set is what tells a port clash from a crash, whose
        // first restart reports 1.
        EXPECT_EQ(fixture.statuses()[static_cast<std::size_t>(clash)], SidecarFixture::payload("starting", nullptr, 0, true));
        if (c.with_state) {
            EXPECT_EQ(state->mcp_http_port.load(), fresh);
            EXPECT_EQ(resynced_to, std::vector<std::uint16_t>{fresh});
            const auto done = capture.find("re-synced agent configs after port change");
            ASSERT_EQ(done.size(), 1u);
            EXPECT_EQ(text_field(done[0], "resynced"), "2");
            EXPECT_EQ(text_field(done[0], "warnings"), "2");
            const auto warnings = capture.find("resync warning");
            ASSERT_EQ(warnings.size(), 2u);
            // The second record holds the second warning, so they are logged in the order in which
            // they were returned.
            EXPECT_EQ(text_field(warnings[1], "warning"), "second warning");
        } else {
            // Without a state the re-sync is skipped, but the new port is still picked and the
            // child restarted on it.
            EXPECT_EQ(capture.find("AppState unavailable; skipped resync after port change").size(), 1u);
            EXPECT_EQ(state->mcp_http_port.load(), taken.port());
            EXPECT_TRUE(resynced_to.empty());
        }
        (void)retire_and_kill_sidecar(manager);
    }
}

TEST(SidecarMonitor, PortReselectionEndsInFailureWhenItCannotHelp) {
    struct Case {
        const char* what;
        bool no_port;  // the picker finds none; else it keeps handing out the taken port
        // The reason is kept in the manager's status, and the message goes out in the event. They
        // differ when no port is usable and are the same text at the limit.
        std::string reason;
        std::string message;
    };
    const std::string limit = "Port re-pick limit (5) exceeded; every freshly-picked port was instantly occupied";
    const Case cases[] = {
        {"no usable port", true, "Port re-pick resolved to 0 (no usable loopback port)", "No usable loopback port available"},
        {"every new port taken too", false, limit, limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SidecarFixture fixture;
        // Keeps the five re-picks short; the wait for "failed" is still raised to 20 s because six
        // children have to start and clash.
        fixture.host().repick_delay = 20ms;
        const testing::HeldPort taken(testing::HeldPort::Listen::Yes);
        // With 0 the first re-pick fails at once. With the taken port each new child meets the
        // same clash until the limit is reached.
        fixture.set_next_port(c.no_port ? 0 : taken.port());
        auto& manager = fixture.manager(SidecarFixture::config_for(fixture.stub(), 0, taken.port()));
        logging::Capture capture;
        ASSERT_TRUE(start_sidecar(manager, nullptr));
        ASSERT_GE(fixture.wait_status("failed", 20s), 0);
        EXPECT_EQ(fixture.statuses().back(), SidecarFixture::payload("failed", c.message, 0, false));
        EXPECT_EQ(sidecar_status(*manager.status), SidecarStatus::failed(c.reason));
        if (c.no_port) {
            const auto none = capture.find("port re-pick resolved to 0 (no usable loopback port); keeping previous port");
            ASSERT_EQ(none.size(), 1u);
            EXPECT_EQ(text_field(none[0], "old_port"), std::to_string(taken.port()));
            // Picking 0 ends the matter before a replacement is started, so the first child is the
            // only one.
            EXPECT_EQ(fixture.started_pids().size(), 1u);
        } else {
            const auto exceeded = capture.find(limit);
            ASSERT_EQ(exceeded.size(), 1u);
            EXPECT_EQ(text_field(exceeded[0], "attempts"), "5");
            // One first start and five re-picks give six children; the sixth clash finds the limit
            // used up.
            EXPECT_EQ(fixture.started_pids().size(), 6u);
            // A clash is never counted as a restart.
            EXPECT_TRUE(capture.find("auto-restarting sidecar").empty());
        }
    }
}

TEST(SidecarMonitor, ExitCode48WithoutAPortIsAnOrdinaryCrash) {
    SidecarFixture fixture;
    auto& manager = fixture.manager(SidecarFixture::config_for(
        fixture.stub({{"KESTRUNE_STUB_EXIT_AFTER_MS", "20"}, {"KESTRUNE_STUB_EXIT_CODE", "48"}})));
    logging::Capture capture;
    ASSERT_TRUE(start_sidecar(manager, nullptr));
    const int restarting = fixture.wait_status_where(will_restart);
    ASSERT_GE(restarting, 0);
    // The same exit is counted here, giving 1 where a port clash gives 0, because the config holds
    // no port that could be in use.
    EXPECT_EQ(fixture.statuses()[static_cast<std::size_t>(restarting)]["restart_count"], 1);
    EXPECT_TRUE(capture.find("sidecar reported port in use; re-picking port and re-syncing configs").empty());
}

TEST(SidecarMonitor, AStopDuringAWaitEndsTheMonitorAtOnce) {
    struct Case {
        const char* what;
        bool port_clash;
        const char* waiting_log;
        const char* cancelled_log;
    };
    const Case cases[] = {
        {"restart backoff", false, "auto-restarting sidecar", "sidecar restart cancelled by stop/restart during backoff"},
        {"re-pick delay", true, "sidecar terminated abnormally", "port re-pick cancelled by stop/restart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SidecarFixture fixture;
        // Both delays are 30 s, this one and the backoff below, so the stop surely arrives while
        // the monitor is waiting.
        fixture.host().repick_delay = 30s;
        const testing::HeldPort taken(testing::HeldPort::Listen::Yes);
        fixture.set_next_port(testing::released_port());
        auto config = SidecarFixture::config_for(fixture.stub(), 0, c.port_clash ? taken.port() : 0);
        auto& manager = fixture.manager(config, SidecarFixture::fast_restarts(30s));
        logging::Capture capture;
        ASSERT_TRUE(start_sidecar(manager, nullptr));
        // In the clash case the child ends by itself on the taken port; in the backoff case it has
        // to be killed.
        if (!c.port_clash) {
            ASSERT_GE(fixture.wait_status("running"), 0);
            ASSERT_TRUE(fixture.wait_recorded(current_child(manager)));
            ::kill(current_child(manager), SIGKILL);
        }
        ASSERT_FALSE(wait_records(capture, c.waiting_log).empty());
        // The restart must have been reported before the stop, otherwise its event could come
        // after the stop's and the last status would not be "stopped".
        ASSERT_GE(fixture.wait_status_where(will_restart), 0);

        const auto stopped_at = std::chrono::steady_clock::now();
        ASSERT_TRUE(retire_and_kill_sidecar(manager));
        ASSERT_TRUE(testing::eventually([&] { return !capture.find(c.cancelled_log).empty(); }, 2s));
        // The delay is 30 s: anything near it means the stop was not heard.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s) << "the monitor waited out its delay";
        // The stop's own report stands; nothing follows it and nothing was started.
        std::this_thread::sleep_for(100ms);
        // The crash was counted before its backoff began, so the stop reports 1; a clash is not
        // counted and leaves 0.
        EXPECT_EQ(fixture.statuses().back(), SidecarFixture::payload("stopped", nullptr, c.port_clash ? 0 : 1, false));
        EXPECT_EQ(fixture.started_pids().size(), 1u);
    }
}

TEST(SidecarMonitor, AReplacementThatCannotStartIsTheFailedStatus) {
    SidecarFixture fixture;
    // The 100 ms leave time to delete the program while the first child is still running.
    const fs::path program = fixture.stub({{"KESTRUNE_STUB_EXIT_AFTER_MS", "100"}, {"KESTRUNE_STUB_EXIT_CODE", "3"}});
    auto& manager = fixture.manager(SidecarFixture::config_for(program));
    logging::Capture capture;
    ASSERT_TRUE(start_sidecar(manager, nullptr));
    ASSERT_GE(fixture.wait_status("running"), 0);
    // On Unix, deleting the file does not disturb the running child, but the next start finds no
    // program at this path.
    fs::remove(program);
    ASSERT_GE(fixture.wait_status("failed"), 0);
    const std::string cause = "Kestrune helper failed to start — try reinstalling the app. (cannot start " +
                              program.string() + ": No such file or directory)";
    // The event puts "restart failed: " before the cause, while the log field holds the bare
    // cause. The count is 1, since the crash was counted before the start was tried.
    EXPECT_EQ(fixture.statuses().back(), SidecarFixture::payload("failed", "restart failed: " + cause, 1, false));
    const auto failed = capture.find("sidecar restart failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(text_field(failed[0], "error"), cause);
    EXPECT_TRUE(testing::eventually([&] { return !manager.live_monitor->lock_ignoring_poison()->has_value(); }));
}

}  // namespace
}  // namespace kestrune::sidecar

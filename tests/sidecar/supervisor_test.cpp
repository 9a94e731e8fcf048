// Starting and stopping the MCP server process under the supervisor, with the stand-in program.
#include "sidecar/supervisor.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "sidecar/sidecar_fixture.hpp"
#include "sidecar/stop.hpp"
#include "startup/sidecar_step.hpp"
#include "support/held_port.hpp"

namespace kestrune::sidecar {
namespace {

// Reads the pid under the child lock and returns a copy, or -1 when no child is stored. A pid
// obtained this way can be out of date as soon as the lock is released.
pid_t child_pid(SidecarManager& manager) {
    auto held = manager.child->lock_ignoring_poison();
    return *held ? (*held)->pid() : -1;
}

TEST(SidecarStart, WithoutHealthChecksTheChildRunsAtOnceWithItsEnvironment) {
    SidecarFixture fixture;
    auto& manager = fixture.manager(SidecarFixture::config_for(fixture.stub()));
    logging::Capture capture;
    // The program's own value must not reach the child.
    ::setenv("NODE_OPTIONS", "--inspect", 1);
    // The launch happens inside this call, so the variable can be removed right after it. The
    // result is checked after the removal, so that a failed assertion cannot leave the variable
    // set for later tests.
    auto started = start_sidecar(manager, nullptr);
    ::unsetenv("NODE_OPTIONS");
    ASSERT_TRUE(started) << started.error();
    ASSERT_GE(fixture.wait_status("running"), 0);
    EXPECT_EQ(fixture.statuses(), (std::vector<nlohmann::json>{SidecarFixture::payload("starting", nullptr, 0, false),
                                                               SidecarFixture::payload("running", nullptr, 0, false)}));
    EXPECT_EQ(capture.find("spawning sidecar").size(), 1u);
    const auto started_log = capture.find("sidecar process started");
    ASSERT_EQ(started_log.size(), 1u);
    const pid_t pid = child_pid(manager);
    EXPECT_EQ(text_field(started_log[0], "pid"), std::to_string(pid));

    // Without health checks "running" does not wait for the child to do anything, so the
    // environment file may not exist yet. The stub renames it into place when complete, so a file
    // that is there can be read whole.
    ASSERT_TRUE(fixture.wait_recorded(pid));
    const auto env = fixture.recorded_env(pid);
    EXPECT_EQ(env.at("KESTRUNE_SIDECAR_HEALTH_PORT"), "0");
    // Absent and empty are different things here: the MCP port is not set at all, since the stub
    // would otherwise try to bind it, while the project token is set to an empty string.
    EXPECT_EQ(env.count("KESTRUNE_MCP_HTTP_PORT"), 0u);
    EXPECT_EQ(env.at("KESTRUNE_PROJECT_TOKEN"), "");
    EXPECT_EQ(env.at("KESTRUNE_DIE_WITH_PARENT"), "1");
    EXPECT_EQ(env.at("KESTRUNE_PARENT_PID"), std::to_string(::getpid()));
    EXPECT_EQ(env.at("NODE_OPTIONS"), "");

    // Running: a second start does nothing at all.
    ASSERT_TRUE(start_sidecar(manager, nullptr));
    // Still two statuses, the same pid and no "start skipped" record: a start on a running server
    // is quiet, whereas one during startup is logged as a duplicate, as the next test shows.
    EXPECT_EQ(fixture.statuses().size(), 2u);
    EXPECT_TRUE(capture.find("start skipped; a sidecar monitor is already live").empty());
    EXPECT_EQ(child_pid(manager), pid);
}

TEST(SidecarStart, WithHealthChecksTheChildRunsOnceItAnswers) {
    SidecarFixture fixture;
    fixture.host().health = HealthSchedule{50ms, 5s, 10, 5s};
    // The stub opens its health port 300 ms after its start, which leaves time for the second
    // start below to arrive while the first is still waiting for an answer.
    auto& manager = fixture.manager(
        SidecarFixture::config_for(fixture.stub({{"KESTRUNE_STUB_LISTEN_AFTER_MS", "300"}}), testing::released_port()));
    logging::Capture capture;
    ASSERT_TRUE(start_sidecar(manager, nullptr));
    // Still starting while its health route is closed: a second start is a duplicate.
    ASSERT_TRUE(start_sidecar(manager, nullptr));
    EXPECT_EQ(capture.find("start skipped; a sidecar monitor is already live").size(), 1u);
    ASSERT_GE(fixture.wait_status("running"), 0);
    EXPECT_EQ(fixture.statuses(), (std::vector<nlohmann::json>{SidecarFixture::payload("starting", nullptr, 0, false),
                                                               SidecarFixture::payload("running", nullptr, 0, false)}));
    const auto passed = capture.find("sidecar health check passed");
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_NE(text_field(passed[0], "attempt"), "1") << "the probe cannot have passed before the stub listened";
}

TEST(SidecarStart, ALaunchThatFailsIsTheFailedStatusWithTheUserFacingText) {
    SidecarFixture fixture;
    const fs::path missing = fixture.dir() / "missing";
    const fs::path shared = fixture.stub({}, "shared.sh");
    // Mode 0770 gives the group write permission, which is enough for the launch to be refused
    // although the file exists and can be executed.
    ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
    struct Case {
        const char* what;
        fs::path program;
        std::string cause;
    };
    const Case cases[] = {
        {"missing", missing, "cannot start " + missing.string() + ": No such file or directory"},
        {"writable by the group", shared, "refusing to run " + shared.string() + ": writable by other users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& manager = fixture.manager(SidecarFixture::config_for(c.program));
        logging::Capture capture;
        // The cases share one fixture and its list of statuses, so each looks only at what it
        // added: "starting" at index before, "failed" at before + 1.
        const std::size_t before = fixture.statuses().size();
        auto started = start_sidecar(manager, nullptr);
        ASSERT_FALSE(started);
        const std::string text = "Kestrune helper failed to start — try reinstalling the app. (" + c.cause + ")";
        EXPECT_EQ(started.error().to_string(), text);
        EXPECT_EQ(started.error().kind(), AppError::Kind::Other);
        const auto statuses = fixture.statuses();
        ASSERT_EQ(statuses.size(), before + 2);
        EXPECT_EQ(statuses[before + 1], SidecarFixture::payload("failed", text, 0, false));
        EXPECT_EQ(sidecar_status(*manager.status), SidecarStatus::failed(text));
        // A failed launch has to give the monitor slot back. If it stayed occupied, the next start
        // would be skipped as a duplicate, which the end of this test tries out.
        EXPECT_FALSE(manager.live_monitor->lock_ignoring_poison()->has_value());
        const auto spawn_failed = capture.find("sidecar spawn failed at OS level");
        ASSERT_EQ(spawn_failed.size(), 1u);
        EXPECT_EQ(spawn_failed[0].target, "kestrune_lib::sidecar::host");
        EXPECT_EQ(text_field(spawn_failed[0], "error"), c.cause);
    }

    // Once the program is there, the next start is not taken for a duplicate.
    auto& manager = fixture.manager(SidecarFixture::config_for(missing));
    ASSERT_FALSE(start_sidecar(manager, nullptr));
    // The copy puts a working stub at the very path the configuration already names, so the same
    // manager can start it without any change of its own.
    fs::copy_file(fixture.stub(), missing);
    ASSERT_TRUE(start_sidecar(manager, nullptr));
    EXPECT_GE(fixture.wait_status("running"), 0);
}

TEST(SidecarStart, AnEmptyProgramNameIsRefusedBeforeAnythingChanges) {
    SidecarFixture fixture;
    // A default configuration has an empty binary_name. Unlike a failed launch, which sends
    // "starting" and then "failed", this refusal sends no status and returns its own text without
    // the user-facing wrapping.
    auto& manager = fixture.manager(SidecarConfig{});
    auto started = start_sidecar(manager, nullptr);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), "sidecar binary_name must not be empty");
    EXPECT_TRUE(fixture.statuses().empty());
    EXPECT_FALSE(manager.live_monitor->lock_ignoring_poison()->has_value());
}

TEST(SidecarStop, KillsTheChildWaitsForItAndReportsStopped) {
    SidecarFixture fixture;
    auto& manager = fixture.manager(SidecarFixture::config_for(fixture.stub()));
    logging::Capture capture;
    ASSERT_TRUE(start_sidecar(manager, nullptr));
    ASSERT_GE(fixture.wait_status("running"), 0);
    // Taken before the stop, because the stop removes the child from the manager and the pid is
    // needed to check that the process is gone.
    const pid_t pid = child_pid(manager);
    ASSERT_TRUE(fixture.wait_recorded(pid));

    ASSERT_TRUE(stop_sidecar_and_wait(manager, 5s));
    EXPECT_TRUE(platform::process_gone(pid));
    EXPECT_EQ(manager.generation->load(), 1u);
    EXPECT_EQ(fixture.statuses().back(), SidecarFixture::payload("stopped", nullptr, 0, false));
    EXPECT_EQ(sidecar_status(*manager.status), SidecarStatus::stopped());
    EXPECT_TRUE(capture.find("sidecar PID still present after stop timeout; proceeding (watchdog will reap)").empty());
    // Its monitor sees the end, and that it was not its own to restart.
    wait_records(capture, "sidecar monitor superseded by stop/restart; exiting without restart");
    // Counted after the monitor has logged its exit, when it has already decided against a
    // restart. Counting earlier could pass before a wrong restart had happened.
    EXPECT_EQ(fixture.started_pids().size(), 1u);

    // With nothing running a stop still succeeds and says so again.
    ASSERT_TRUE(stop_sidecar_and_wait(manager, 5s));
    // A stop moves the generation on even when there is nothing to kill, so two stops lead to
    // generation 2. The start below does not raise it: its monitor is registered under 2.
    EXPECT_EQ(manager.generation->load(), 2u);
    EXPECT_EQ(fixture.statuses().back(), SidecarFixture::payload("stopped", nullptr, 0, false));

    // A new start opens a new generation.
    ASSERT_TRUE(start_sidecar(manager, nullptr));
    EXPECT_GE(fixture.wait_status_where([](const nlohmann::json& p) { return p["status"] == "running"; }), 0);
    EXPECT_EQ(*manager.live_monitor->lock_ignoring_poison(), std::optional<std::uint64_t>(2));
}

// The page's way back: a server that hit the restart limit (or was stopped) starts again on request,
// on a fresh health port and with its whole restart budget.
TEST(SidecarRestart, ARestartOnRequestStartsTheServerAgainOnAFreshHealthPort) {
    struct Case {
        const char* what;
        bool crashing;
    };
    for (const Case c : {Case{"after the restart limit", true}, Case{"after a stop", false}}) {
        SCOPED_TRACE(c.what);
        SidecarFixture fixture;
        auto health = startup::pick_sidecar_health_port();
        ASSERT_NE(health, nullptr);
        // The lambda keeps its own copy of health, and the supervisor passes in the port to avoid.
        // The test holds on to the same picker so that it can compare its port with the
        // configuration at the end.
        fixture.host().renew_health_port = [health](std::uint16_t avoid) { return health->renew(avoid); };
        // A stub that exits at once with code 1 is started again until the history is full, which
        // ends in the "Restart limit exceeded" status awaited below.
        const std::map<std::string, std::string> crash{{"KESTRUNE_STUB_EXIT_AFTER_MS", "0"}, {"KESTRUNE_STUB_EXIT_CODE", "1"}};
        const fs::path program = fixture.stub(c.crashing ? crash : std::map<std::string, std::string>{});
        const std::uint16_t first_health = health->port();
        auto& manager = fixture.manager(SidecarFixture::config_for(program, first_health));
        ASSERT_TRUE(start_sidecar(manager, nullptr));
        if (c.crashing) {
            ASSERT_GE(fixture.wait_status("failed"), 0);
            EXPECT_EQ(sidecar_status(*manager.status), SidecarStatus::failed("Restart limit exceeded"));
        } else {
            ASSERT_GE(fixture.wait_status("running"), 0);
            ASSERT_TRUE(retire_and_kill_sidecar(manager));
        }
        fixture.stub();  // the cause is mended: the same program now runs

        logging::Capture capture;
        // In the stopped case the list already holds a "running" from the first start. Asking for
        // a longer list whose last entry is "running" makes sure that the status comes from the
        // restart.
        const std::size_t before = fixture.statuses().size();
        ASSERT_TRUE(restart_sidecar(manager));
        ASSERT_TRUE(testing::eventually([&] {
            const auto statuses = fixture.statuses();
            return statuses.size() > before && statuses.back() == SidecarFixture::payload("running", nullptr, 0, false);
        }, 10s)) << fixture.statuses().back().dump();
        EXPECT_EQ(capture.find("restarting sidecar on request").size(), 1u);
        const SidecarConfig now = snapshot_config(*manager.config);
        EXPECT_NE(now.health_port, first_health);
        EXPECT_EQ(now.health_port, health->port());
        // After the crashes the history was full, and a full history refuses further restarts. An
        // empty one shows that the request cleared it and was not itself counted as a restart.
        EXPECT_TRUE(manager.restarts->lock_ignoring_poison()->times.empty());
        EXPECT_EQ(sidecar_status(*manager.status), SidecarStatus::running());
    }
}

TEST(SidecarStop, WaitingForAProcessLooksAtOnceThenEvery50Ms) {
    // The quickest of a few looks: one slow scheduling on a loaded machine is not a 50 ms sleep.
    auto quickest = std::chrono::steady_clock::duration::max();
    // The test's own process is certain to be alive, so each look must answer false. With a
    // timeout of 0 ms that answer has to come without a sleep; the 40 ms bound lies below one 50
    // ms step, so a single step would show.
    for (int look = 0; look < 5; ++look) {
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(wait_for_pid_exit(::getpid(), 0ms));
        quickest = std::min(quickest, std::chrono::steady_clock::now() - began);
    }
    EXPECT_LT(quickest, 40ms);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_pid_exit(::getpid(), 120ms));
    // Guards against giving up early: 120 ms is no multiple of 50 ms, so stopping after two steps,
    // at 100 ms, would fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 120ms);

    SidecarFixture fixture;
    auto child = platform::spawn_child({fixture.stub({{"KESTRUNE_STUB_EXIT_AFTER_MS", "0"}}), {}});
    ASSERT_TRUE(child) << child.error();
    // This test does nothing to reap the child itself, so the wait has to recognise the exited
    // process as gone without help from here.
    EXPECT_TRUE(wait_for_pid_exit(child->child.pid(), 5s));
}

}  // namespace
}  // namespace kestrune::sidecar

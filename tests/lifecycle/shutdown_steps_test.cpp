/*
 * Runs the exit's teardown steps against a headless shell and checks what they leave behind: log
 * records, quit flags, ended workers and a removed manifest. The steps find their objects through
 * the shell, so a test registers with `manage` just what it wants them to meet, and does so before
 * the run. Log captures also have to exist before the run they observe. The remaining tests check
 * the rules around the steps in tables: when an exit counts as a session end, how much time it
 * gets and how task names are written.
 */
#include "lifecycle/shutdown_steps.hpp"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/worker.hpp"
#include "lifecycle/shutdown.hpp"
#include "logging/log.hpp"
#include "manifest/manifest.hpp"
#include "services/crash_report/client.hpp"
#include "services/crash_report/hub.hpp"
#include "services/crash_report/install_id.hpp"
#include "services/crash_report/options.hpp"
#include "shell/headless_shell.hpp"
#include "support/fake_ingest.hpp"
#include "support/isolated_home.hpp"
#include "startup/boot_gate.hpp"

namespace kestrune::lifecycle {
namespace {

namespace fs = std::filesystem;

// A worker that counts how often its loop ended.
void start_counting_worker(core::WorkerSet& workers, std::string name, std::atomic<int>* ends) {
    // `ends` is a bare pointer, so the counter has to outlive the worker. It rises only after the
    // loop, which makes it proof that the worker saw its stop and got out.
    auto started = core::Worker::start(workers, std::move(name), [ends](std::stop_token stop) {
        // The sleep breaks off when a stop is requested, so the hour never delays a teardown.
        while (core::sleep_unless_stopped(stop, std::chrono::hours(1))) {
        }
        ++*ends;
    });
    ASSERT_TRUE(started.has_value());
}

// The placeholders let a failed comparison show whether the field was missing or held something
// other than text.
std::string text_field(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    if (value == nullptr) return "<absent>";
    if (const auto* text = std::get_if<std::string>(value)) return *text;
    return "<other>";
}

// The isolated home keeps the manifest step away from the developer's real files. Nothing is
// registered with the shell at first; that bare state is itself a case.
class ExitStepsRun : public ::testing::Test {
protected:
    ExitStepsRun() : shell_(std::make_shared<shell::HeadlessShell>(shell::ShellConfig{})) {}

    // `false` means no session end, both for choosing the list and for each step. That list has no
    // `end_process`, so the test program can go on after it.
    void run_requested_exit() {
        for (const auto& step : exit_teardown_steps(false)) step.run(*shell_, false);
    }
    fs::path manifest() const { return home_.home() / ".kestrune" / "manifest.json"; }

    testing::IsolatedHome home_;
    std::shared_ptr<shell::HeadlessShell> shell_;
};

TEST_F(ExitStepsRun, WithNothingRegisteredOnlyTheStartIsLogged) {
    logging::Capture capture;
    run_requested_exit();
    const auto start = capture.find("app exit: teardown starting");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].target, "kestrune_lib::lifecycle::shutdown::steps");
    EXPECT_EQ(text_field(start[0], "origin"), "requested");
    // The total shows that the other steps stayed silent, not just that the start was logged.
    EXPECT_EQ(capture.records().size(), 1u);
}

// Reports sent while the process ends say so, and how it was asked to end.
TEST_F(ExitStepsRun, TheStartOfExitTagsLaterCrashReports) {
    namespace crash = services::crash_report;
    testing::FakeIngest ingest;
    ASSERT_TRUE(ingest.running());
    crash::CRASH_REPORTING_ACTIVE.store(true);
    auto client = crash::Client::create(crash::crash_report_options(crash::parse_dsn(ingest.dsn()), std::nullopt));
    crash::bind_client(client);
    // Has to come before the capture, as the tags are set by the exit and apply to reports made
    // after it.
    run_requested_exit();
    client->capture_event({{"level", "error"}});
    const auto got = ingest.wait_for(1);
    // Undone before the ASSERT below, which on failure would return and leave the global client
    // bound for later tests.
    crash::bind_client(nullptr);
    crash::switch_crash_reporting_off();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event["tags"], (nlohmann::json{{"phase", "exit"}, {"exit_origin", "requested"}}));
}

// Covers a quit during boot: gate, state and workers exist, but no sync engine was started. The
// second run must find the work done and report no error.
TEST_F(ExitStepsRun, QuitBeforeBootHandedOverStopsWhatExistsAndASecondRunFindsItDone) {
    auto gate = shell_->manage(startup::new_boot_gate());
    auto state = shell_->manage(std::make_shared<app::AppState>());
    auto workers = shell_->manage(std::make_shared<core::WorkerSet>());
    std::atomic<int> ends = 0;
    start_counting_worker(*workers, "kestrune-change", &ends);
    start_counting_worker(*workers, "kestrune-rescan", &ends);
    fs::create_directories(manifest().parent_path());
    std::ofstream(manifest()) << "{}";

    {
        logging::Capture capture;
        run_requested_exit();
        EXPECT_TRUE(gate->quit_requested.load());
        EXPECT_TRUE(state->exiting.load());
        // Read without polling: the run itself must have waited for both workers.
        EXPECT_EQ(ends.load(), 2);
        const auto stopped = capture.find("background tasks stopped at app exit");
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_EQ(text_field(stopped[0], "tasks"), R"(["kestrune-change", "kestrune-rescan"])");
        EXPECT_FALSE(fs::exists(manifest()));
        EXPECT_EQ(capture.find("manifest removed").size(), 1u);
    }

    // A worker that starts after the teardown is stopped at its start and never runs on.
    start_counting_worker(*workers, "kestrune-late", &ends);
    // Polls up to 500 times 10 ms, about 5 s, because the late worker ends on its own thread.
    for (int i = 0; i < 500 && ends.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ends.load(), 3);
    logging::Capture again;
    run_requested_exit();
    const auto none_left = again.find("background tasks stopped at app exit");
    ASSERT_EQ(none_left.size(), 1u);
    // The late worker was not stopped by this run, so the list is empty although the set had a
    // third worker.
    EXPECT_EQ(text_field(none_left[0], "tasks"), "[]");
    // A manifest that is already gone is neither a removal nor a failure.
    EXPECT_TRUE(again.find("manifest removed").empty());
    EXPECT_TRUE(again.find("manifest removal failed (non-fatal)").empty());
}

TEST_F(ExitStepsRun, AWorkerThatOutlivesTheBudgetIsNamedAndNotWaitedFor) {
    auto workers = shell_->manage(std::make_shared<core::WorkerSet>());
    std::atomic<bool> release = false;
    auto stuck = core::Worker::start(*workers, "kestrune-stuck", [&release](std::stop_token) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a worker stuck in its own work, deaf to its stop
    });
    ASSERT_TRUE(stuck.has_value());
    // The worker ignores its stop token, so 50 ms run out and it is reported by name instead of
    // being joined.
    const auto report = workers->stop_all(std::chrono::milliseconds(50));
    EXPECT_TRUE(report.stopped.empty());
    EXPECT_EQ(report.still_running, std::vector<std::string>{"kestrune-stuck"});
    release = true;
    // The worker reads `release` from this stack frame, so it must have finished before the test
    // returns.
    EXPECT_TRUE((*stuck)->wait_finished(std::chrono::seconds(10)));
}

TEST(ExitSessionEnd, IsAnExitWithoutRequestOnceTheMarkerIsRegistered) {
    struct Case {
        const char* name;
        bool registered;
        bool requested;
        bool session_end;
    };
    const Case cases[] = {
        {"no marker (exit before setup)", false, false, false},
        {"exit requested first (tray quit, SIGINT)", true, true, false},
        {"exit without request (SIGTERM, SIGHUP)", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExitRequestedMarker marker;
        marker.requested = c.requested;
        // A null pointer stands for a marker that was never registered, and that is not a session
        // end.
        EXPECT_EQ(is_session_end(c.registered ? &marker : nullptr), c.session_end);
        const auto steps = exit_teardown_steps(is_session_end(c.registered ? &marker : nullptr));
        ASSERT_FALSE(steps.empty());
        // Compares two truths: `end_process` must be last on a session end and must not be last
        // otherwise.
        EXPECT_EQ(steps.back().name == "end_process", c.session_end);
        EXPECT_EQ(exit_budget(c.session_end), c.session_end ? std::chrono::milliseconds(1500)
                                                             : std::chrono::milliseconds(5000));
    }
}

// The result is clamped: 1500 ms with 1200 ms gone would leave 300 ms, but with 9 s gone it is 0,
// not -7500 ms.
TEST(ExitBudget, WhatIsLeftNeverGoesBelowZero) {
    using std::chrono::milliseconds;
    struct Case {
        milliseconds budget;
        std::chrono::nanoseconds elapsed;
        milliseconds left;
    };
    const Case cases[] = {
        {milliseconds(5000), std::chrono::nanoseconds(0), milliseconds(5000)},
        {milliseconds(5000), milliseconds(1200), milliseconds(3800)},
        {milliseconds(1500), milliseconds(1500), milliseconds(0)},
        {milliseconds(1500), std::chrono::seconds(9), milliseconds(0)},
    };
    for (const auto& c : cases) EXPECT_EQ(budget_left(c.budget, c.elapsed), c.left);
}

// Names are quoted and parted by a comma and a space; an empty list still gives `[]`.
TEST(ExitTaskList, IsWrittenInListNotation) {
    struct Case {
        std::vector<std::string> names;
        std::string text;
    };
    const Case cases[] = {
        {{}, "[]"},
        {{"change_consumer"}, R"(["change_consumer"])"},
        {{"change_consumer", "repo_rescan", "updater_scheduler"},
         R"(["change_consumer", "repo_rescan", "updater_scheduler"])"},
    };
    for (const auto& c : cases) EXPECT_EQ(task_list_text(c.names), c.text);
}

TEST_F(ExitStepsRun, OnSessionEndTheBootSectionWaitEndsAfterTheShortBudget) {
    auto gate = shell_->manage(startup::new_boot_gate());
    std::lock_guard held(gate->boot_section);  // a boot thread that never leaves its section
    // The step is looked up by name and run alone, so the rest of the session-end list,
    // `end_process` included, does not run.
    const auto steps = exit_teardown_steps(true);
    const auto step = std::find_if(steps.begin(), steps.end(), [](const ExitStep& s) { return s.name == "leave_boot_section"; });
    ASSERT_NE(step, steps.end());
    logging::Capture capture;
    const auto started = std::chrono::steady_clock::now();
    step->run(*shell_, true);
    const auto took = std::chrono::steady_clock::now() - started;
    // The bounds tell the two budgets apart: 1400 ms allows a little slack below 1500 ms, and 4000
    // ms stays under the 5000 ms of a requested exit.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::milliseconds(4000)) << "the session-end budget is 1.5 s, not 5 s";
    EXPECT_EQ(capture.find("boot thread still in its sidecar section at exit; not waiting further").size(), 1u);
}

}  // namespace
}  // namespace kestrune::lifecycle

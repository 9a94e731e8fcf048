#include "lifecycle/shutdown_steps.hpp"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/worker.hpp"
#include "lifecycle/shutdown.hpp"
#include "logging/log.hpp"
#include "manifest/manifest.hpp"
#include "shell/headless_shell.hpp"
#include "support/isolated_home.hpp"
#include "startup/boot_gate.hpp"

namespace kestrune::lifecycle {
namespace {

namespace fs = std::filesystem;

// A worker that counts how often its loop ended.
void start_counting_worker(core::WorkerSet& workers, std::string name, std::atomic<int>* ends) {
    auto started = core::Worker::start(workers, std::move(name), [ends](std::stop_token stop) {
        while (core::sleep_unless_stopped(stop, std::chrono::hours(1))) {
        }
        ++*ends;
    });
    ASSERT_TRUE(started.has_value());
}

std::string text_field(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    if (value == nullptr) return "<absent>";
    if (const auto* text = std::get_if<std::string>(value)) return *text;
    return "<other>";
}

class ExitStepsRun : public ::testing::Test {
protected:
    ExitStepsRun() : shell_(std::make_shared<shell::HeadlessShell>(shell::ShellConfig{})) {}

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
    EXPECT_EQ(capture.records().size(), 1u);
}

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
        EXPECT_EQ(ends.load(), 2);
        const auto stopped = capture.find("background tasks stopped at app exit");
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_EQ(text_field(stopped[0], "tasks"), R"(["kestrune-change", "kestrune-rescan"])");
        EXPECT_FALSE(fs::exists(manifest()));
        EXPECT_EQ(capture.find("manifest removed").size(), 1u);
    }

    // A worker that starts after the teardown is stopped at its start and never runs on.
    start_counting_worker(*workers, "kestrune-late", &ends);
    for (int i = 0; i < 500 && ends.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ends.load(), 3);
    logging::Capture again;
    run_requested_exit();
    EXPECT_TRUE(again.find("manifest removed").empty());
    EXPECT_TRUE(again.find("manifest removal failed (non-fatal)").empty());
}

TEST_F(ExitStepsRun, AWorkerThatOutlivesTheBudgetIsNamedAndNotWaitedFor) {
    auto workers = shell_->manage(std::make_shared<core::WorkerSet>());
    std::atomic<bool> release = false;
    auto stuck = core::Worker::start(*workers, "kestrune-stuck", [&release](std::stop_token) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(stuck.has_value());
    const auto report = workers->stop_all(std::chrono::milliseconds(50));
    EXPECT_TRUE(report.stopped.empty());
    EXPECT_EQ(report.still_running, std::vector<std::string>{"kestrune-stuck"});
    release = true;
    EXPECT_TRUE((*stuck)->wait_finished(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace kestrune::lifecycle

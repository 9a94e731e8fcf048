#include "lifecycle/shutdown_steps.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "lifecycle/shutdown.hpp"
#include "logging/log.hpp"
#include "manifest/manifest.hpp"
#include "shell/headless_shell.hpp"
#include "support/isolated_home.hpp"
#include "startup/boot_gate.hpp"

namespace kestrune::lifecycle {
namespace {

namespace fs = std::filesystem;

struct CountingTask : StoppableTask {
    explicit CountingTask(int* stops) : stops_(stops) {}
    void stop() override { ++*stops_; }
    int* stops_;
};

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
        for (const auto step : exit_teardown_steps(false)) run_exit_step(*shell_, step, false);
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
    auto registry = shell_->manage(std::make_shared<ShutdownRegistry>());
    int stops = 0;
    register_exit_task(*registry, "change_consumer", std::make_unique<CountingTask>(&stops));
    register_exit_task(*registry, "repo_rescan", std::make_unique<CountingTask>(&stops));
    fs::create_directories(manifest().parent_path());
    std::ofstream(manifest()) << "{}";

    {
        logging::Capture capture;
        run_requested_exit();
        EXPECT_TRUE(gate->quit_requested.load());
        EXPECT_EQ(stops, 2);
        const auto stopped = capture.find("background tasks stopped at app exit");
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_EQ(text_field(stopped[0], "tasks"), R"(["change_consumer", "repo_rescan"])");
        EXPECT_FALSE(fs::exists(manifest()));
        EXPECT_EQ(capture.find("manifest removed").size(), 1u);
    }

    // A task that comes after the drain is released at once, neither recorded nor stopped.
    register_exit_task(*registry, "updater_scheduler", std::make_unique<CountingTask>(&stops));
    logging::Capture again;
    run_requested_exit();
    EXPECT_EQ(stops, 2);
    const auto stopped = again.find("background tasks stopped at app exit");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(text_field(stopped[0], "tasks"), "[]");
    EXPECT_TRUE(again.find("manifest removed").empty());
    EXPECT_TRUE(again.find("manifest removal failed (non-fatal)").empty());
}

TEST_F(ExitStepsRun, TheManifestGuardIsAbortedOnceAndTheStateMarkedExiting) {
    auto state = shell_->manage(std::make_shared<app::AppState>());
    int aborts = 0;
    **state->manifest_guard.lock() = app::TaskAbort([&aborts] { ++aborts; });

    logging::Capture capture;
    run_requested_exit();
    run_requested_exit();
    EXPECT_TRUE(state->exiting.load());
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(capture.find("manifest guard task aborted at app exit").size(), 1u);
}

TEST_F(ExitStepsRun, ATaskBootHandsOverWithoutARegistryRunsOnWithOneWarning) {
    int stops = 0;
    logging::Capture capture;
    track_task_for_exit(*shell_, "change_consumer", std::make_unique<CountingTask>(&stops));
    const auto warned = capture.find("shutdown registry not managed; task not tracked for exit");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, logging::Level::Warn);
    EXPECT_EQ(warned[0].target, "kestrune_lib::lifecycle::shutdown");
    EXPECT_EQ(text_field(warned[0], "task"), "change_consumer");
    EXPECT_EQ(stops, 0);
}

}  // namespace
}  // namespace kestrune::lifecycle

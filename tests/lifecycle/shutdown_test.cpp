#include "lifecycle/shutdown.hpp"

#include <gtest/gtest.h>

#include "lifecycle/shutdown_steps.hpp"

namespace kestrune::lifecycle {
namespace {

struct CountingTask : StoppableTask {
    explicit CountingTask(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
    void stop() override { log_->push_back(name_); }
    std::vector<std::string>* log_;
    std::string name_;
};

TEST(ShutdownRegistryTest, DrainStopsInRegistrationOrderAndRefusesLaterTasks) {
    ShutdownRegistry registry;
    std::vector<std::string> stopped;
    register_exit_task(registry, "change_consumer", std::make_unique<CountingTask>(&stopped, "change_consumer"));
    register_exit_task(registry, "repo_rescan", std::make_unique<CountingTask>(&stopped, "repo_rescan"));

    EXPECT_EQ(drain_exit_tasks(registry), (std::vector<std::string>{"change_consumer", "repo_rescan"}));
    EXPECT_EQ(stopped, (std::vector<std::string>{"change_consumer", "repo_rescan"}));

    // After the drain a task is released without being recorded or stopped.
    register_exit_task(registry, "updater_scheduler", std::make_unique<CountingTask>(&stopped, "updater_scheduler"));
    EXPECT_TRUE(drain_exit_tasks(registry).empty());
    EXPECT_EQ(stopped.size(), 2u);
}

TEST(ShutdownRegistryTest, ReleasingTheHeldGuardsTwiceIsHarmless) {
    ExitHeld held;
    {
        auto slot = held.value.lock_ignoring_poison();
        *slot = LoggingGuards{};
    }
    release_exit_held(held);
    release_exit_held(held);
    EXPECT_FALSE(held.value.lock_ignoring_poison()->has_value());
}

TEST(ExitStepsTest, SessionEndAddsTheFinalStep) {
    EXPECT_EQ(exit_teardown_steps(false), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(exit_teardown_steps(true), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace kestrune::lifecycle

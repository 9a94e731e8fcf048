#include "lifecycle/shutdown.hpp"

#include "logging/log.hpp"
#include "shell/shell.hpp"

namespace kestrune::lifecycle {

namespace {
constexpr const char* kTarget = "kestrune_lib::lifecycle::shutdown";
}

void release_exit_held(ExitHeld& held) {
    // A holder that failed half-way must not keep the log file open past the end.
    std::optional<LoggingGuards> guards;
    {
        auto slot = held.value.lock_ignoring_poison();
        guards = std::exchange(*slot, std::nullopt);
    }
    if (guards) guards->log_writer.release();
}

void register_exit_task(ShutdownRegistry& registry, std::string name, std::unique_ptr<StoppableTask> task) {
    {
        auto state = registry.state.lock_ignoring_poison();
        if (!state->exiting) {
            state->tasks.emplace_back(std::move(name), std::move(task));
            return;
        }
    }
    task.reset();
}

std::vector<std::string> drain_exit_tasks(ShutdownRegistry& registry) {
    std::vector<std::pair<std::string, std::unique_ptr<StoppableTask>>> tasks;
    {
        auto state = registry.state.lock_ignoring_poison();
        state->exiting = true;
        tasks = std::exchange(state->tasks, {});
    }
    std::vector<std::string> names;
    names.reserve(tasks.size());
    for (auto& [name, task] : tasks) {
        if (task) task->stop();
        names.push_back(std::move(name));
    }
    return names;
}

void track_task_for_exit(shell::Shell& shell, std::string name, std::unique_ptr<StoppableTask> task) {
    auto registry = shell.state<ShutdownRegistry>();
    if (!registry) {
        logging::warn(kTarget, "shutdown registry not managed; task not tracked for exit", {{"task", name}});
        return;
    }
    register_exit_task(*registry, std::move(name), std::move(task));
}

}  // namespace kestrune::lifecycle

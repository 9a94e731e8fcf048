// What exit needs to find: the registry of background tasks boot started, the exit-requested
// marker and the held logging guards.
//
// Boot hands each task that exit must cancel to the `ShutdownRegistry` by name. Exit drains it
// once (`drain_exit_tasks`): the drain and the `exiting` flag are one critical section, so a task
// registered concurrently is either cancelled by the drain or refused (and released) afterwards.
// All three objects are registered with the window shell as state and are safe from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logging/setup.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::shell {
class Shell;
}

namespace kestrune::lifecycle {

// A registered background task. `stop` asks it to end and does not wait.
class StoppableTask {
public:
    virtual ~StoppableTask() = default;
    virtual void stop() = 0;
};

struct ShutdownRegistry {
    struct State {
        std::vector<std::pair<std::string, std::unique_ptr<StoppableTask>>> tasks;
        bool exiting = false;
    };
    core::PoisonMutex<State> state;
};

struct ExitRequestedMarker {
    std::atomic<bool> requested{false};
};

// The guards that keep logging (and later crash reporting) alive until the very end of exit.
struct LoggingGuards {
    logging::LoggingGuard log_writer;
};

struct ExitHeld {
    core::PoisonMutex<std::optional<LoggingGuards>> value;
};

// Takes the guards out and drops them (flushing the log file); a second call finds nothing.
void release_exit_held(ExitHeld& held);

// Appends the task unless the registry already drained; a refused task is released (not stopped).
void register_exit_task(ShutdownRegistry& registry, std::string name, std::unique_ptr<StoppableTask> task);

// Marks the registry exiting, takes every entry, stops them in registration order after the lock
// is released and returns their names in that order.
std::vector<std::string> drain_exit_tasks(ShutdownRegistry& registry);

// Boot's entry: registers with the shell's registry, or logs a WARN and lets the task run on.
void track_task_for_exit(shell::Shell& shell, std::string name, std::unique_ptr<StoppableTask> task);

}  // namespace kestrune::lifecycle

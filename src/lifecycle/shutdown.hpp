// What exit needs to find besides the workers: the exit-requested marker and the held logging
// guards. Both are registered with the window shell as state and are safe from any thread. The
// background workers boot starts belong to the `core::WorkerSet` registered beside them, which
// the teardown stops.
#pragma once

#include <atomic>
#include <optional>

#include "core/poison_mutex.hpp"
#include "logging/setup.hpp"

namespace kestrune::lifecycle {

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

}  // namespace kestrune::lifecycle

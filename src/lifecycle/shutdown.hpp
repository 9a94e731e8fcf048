// What exit needs to find besides the workers: the exit-requested marker and the held logging
// guards. Both are registered with the window shell as state and are safe from any thread. The
// background workers boot starts belong to the `core::WorkerSet` registered beside them, which
// the teardown stops.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "core/poison_mutex.hpp"
#include "logging/setup.hpp"

namespace kestrune::services::crash_report {
class Client;
}

namespace kestrune::lifecycle {

struct ExitRequestedMarker {
    std::atomic<bool> requested{false};
};

// How long the end of exit waits for queued crash reports.
inline constexpr std::chrono::milliseconds kCrashReportCloseWait{1000};

// The guards that keep logging and crash reporting alive until the very end of exit, released in
// this order.
struct LoggingGuards {
    logging::LoggingGuard log_writer;
    std::shared_ptr<services::crash_report::Client> crash_client;  // null when none was created
};

struct ExitHeld {
    core::PoisonMutex<std::optional<LoggingGuards>> value;
};

// Takes the guards out and drops them (flushing the log file, then giving queued crash reports
// at most `kCrashReportCloseWait`); a second call finds nothing.
void release_exit_held(ExitHeld& held);

}  // namespace kestrune::lifecycle

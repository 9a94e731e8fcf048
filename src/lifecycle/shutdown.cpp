#include "lifecycle/shutdown.hpp"

#include "services/crash_report/client.hpp"

namespace kestrune::lifecycle {

void release_exit_held(ExitHeld& held) {
    // A holder that failed half-way must not keep the log file open past the end.
    std::optional<LoggingGuards> guards;
    {
        auto slot = held.value.lock_ignoring_poison();
        guards = std::exchange(*slot, std::nullopt);
    }
    if (!guards) return;
    guards->log_writer.release();
    if (guards->crash_client) guards->crash_client->close(kCrashReportCloseWait);
}

}  // namespace kestrune::lifecycle

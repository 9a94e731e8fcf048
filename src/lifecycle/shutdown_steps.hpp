// The exit teardown: a table of named steps run in order on the main thread when the event loop
// ends.
//
// "log_start" (tags the crash reports of the exit and logs); "raise_quit_flags"; "leave_boot_section" (the wait for the boot thread to leave its
// MCP server section and the server's stop share one exit budget); "stop_workers" (every
// background worker, the manifest guard among them, each given at most the exit budget);
// "remove_manifest"; and, when the session ends, "end_process" (clean up, give queued crash reports
// at most a second, release the logging guards and end the process).
// Steps whose state objects are not registered yet do nothing; no step fails the exit, and running
// the teardown twice finds the second run's work done (no workers left to name, no manifest).
//
// The session ends when the Exit event comes without a preceding ExitRequested: on Linux that is
// SIGTERM or SIGHUP (see `shell::watch_exit_signals`), the counterpart of the end of a Windows
// session. The exit budget is then shorter, and the last step ends the process itself.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::shell {
class Shell;
}

namespace kestrune::lifecycle {

inline constexpr std::chrono::milliseconds kExitBudget{5000};
inline constexpr std::chrono::milliseconds kSessionEndExitBudget{1500};

struct ExitRequestedMarker;

// 5 s, or 1.5 s when the session ends.
std::chrono::milliseconds exit_budget(bool session_end);
// What is left of `budget` after `elapsed`, never below zero.
std::chrono::milliseconds budget_left(std::chrono::milliseconds budget, std::chrono::nanoseconds elapsed);
// Marker registered and still not set. Without a marker (exit before setup) it is never a session end.
bool is_session_end(const ExitRequestedMarker* marker);
// The `tasks` field of "background tasks stopped at app exit": ["a", "b"], or [] when empty.
std::string task_list_text(const std::vector<std::string>& names);

struct ExitStep {
    std::string_view name;
    void (*run)(shell::Shell& shell, bool session_end);
    bool session_end_only = false;
};

// The steps that run for this kind of exit, in order.
std::vector<ExitStep> exit_teardown_steps(bool session_end);

// Works out the session-end flag and runs every step on the calling thread. "end_process" does not
// return.
void run_exit_teardown(shell::Shell& shell);

// Before an update installs: on the thread "kestrune-updater-exit", waited for, the steps of a
// requested exit (never "end_process"), the shell's clean-up and the release of the logging
// guards. Always returns, whatever happened on that thread, so the installation goes on.
void run_exit_teardown_before_install(shell::Shell& shell);

// The run-loop callback the entry hands to the shell: ExitRequested marks the request and raises
// the boot gate's quit flag; Exit runs the teardown.
void on_run_event_exit_requested(shell::Shell& shell);

}  // namespace kestrune::lifecycle

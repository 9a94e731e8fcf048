// The exit teardown: a table of named steps run in order on the main thread when the event loop
// ends.
//
// "log_start"; "raise_quit_flags"; "leave_boot_section" (wait, bounded, for the boot thread to
// leave its MCP server section); "stop_workers" (every background worker, within what is left of
// the exit budget); "remove_manifest"; and, when the session ends, "end_process" (clean up and end
// the process). Steps whose state objects are not registered yet do nothing; no step fails the
// exit, and running the teardown twice finds the second run's work done.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

namespace kestrune::shell {
class Shell;
}

namespace kestrune::lifecycle {

inline constexpr std::chrono::milliseconds kExitBudget{5000};
inline constexpr std::chrono::milliseconds kSessionEndExitBudget{1500};

struct ExitStep {
    std::string_view name;
    void (*run)(shell::Shell& shell, bool session_end);
    bool session_end_only = false;
};

// The steps that run for this kind of exit, in order.
std::vector<ExitStep> exit_teardown_steps(bool session_end);

// Works out the session-end flag and runs every step. "end_process" does not return.
void run_exit_teardown(shell::Shell& shell);

// The run-loop callback the entry hands to the shell: ExitRequested marks the request and raises
// the boot gate's quit flag; Exit runs the teardown.
void on_run_event_exit_requested(shell::Shell& shell);

}  // namespace kestrune::lifecycle

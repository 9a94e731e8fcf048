// The exit teardown: numbered steps run on the main thread when the event loop ends.
//
// 0 log the start; 1 raise the quit flags; 2 wait (bounded) for the boot thread to leave its MCP
// server section; 3 stop the watchers; 4 cancel the registered tasks; 5 cancel the manifest guard;
// 6 delete the manifest; 7 (session end only) clean up and end the process. Steps whose state
// objects are not registered yet do nothing; no step fails the exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace kestrune::shell {
class Shell;
}

namespace kestrune::lifecycle {

inline constexpr std::chrono::milliseconds kExitBudget{5000};
inline constexpr std::chrono::milliseconds kSessionEndExitBudget{1500};

// The list of step numbers: 0..6, plus 7 when the session ends.
std::vector<std::uint8_t> exit_teardown_steps(bool session_end);

void run_exit_step(shell::Shell& shell, std::uint8_t step, bool session_end);

// Works out the session-end flag and runs every step. Step 7 does not return.
void run_exit_teardown(shell::Shell& shell);

// The run-loop callback the entry hands to the shell: ExitRequested marks the request and raises
// the boot gate's quit flag; Exit runs the teardown.
void on_run_event_exit_requested(shell::Shell& shell);

}  // namespace kestrune::lifecycle

#include "lifecycle/shutdown_steps.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "lifecycle/shutdown.hpp"
#include "logging/log.hpp"
#include "manifest/manifest.hpp"
#include "shell/shell.hpp"
#include "startup/boot_gate.hpp"

namespace kestrune::lifecycle {

namespace {
constexpr const char* kTarget = "kestrune_lib::lifecycle::shutdown::steps";
constexpr std::uint8_t kSessionEndStep = 7;

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("\"{}\"", names[i]);
    }
    return out + "]";
}

void step_log_start(bool session_end) {
    logging::info(kTarget, "app exit: teardown starting", {{"origin", session_end ? "session_end" : "requested"}});
}

void step_raise_quit_flags(shell::Shell& shell) {
    if (auto gate = shell.state<startup::BootGate>()) gate->quit_requested.store(true, std::memory_order_seq_cst);
    if (auto state = shell.state<app::AppState>()) state->exiting.store(true, std::memory_order_seq_cst);
}

void step_leave_boot_section(shell::Shell& shell, bool session_end) {
    const auto budget = session_end ? kSessionEndExitBudget : kExitBudget;
    if (auto gate = shell.state<startup::BootGate>()) {
        if (!startup::wait_boot_section(*gate, budget)) {
            logging::warn(kTarget, "boot thread still in its sidecar section at exit; not waiting further");
        }
    }
    // The MCP server supervisor is not part of this build; with it, the time left goes to its stop.
}

void step_cancel_tasks(shell::Shell& shell) {
    auto registry = shell.state<ShutdownRegistry>();
    if (!registry) return;
    const auto names = drain_exit_tasks(*registry);
    logging::info(kTarget, "background tasks stopped at app exit", {{"tasks", quoted_list(names)}});
}

void step_cancel_manifest_guard(shell::Shell& shell) {
    auto state = shell.state<app::AppState>();
    if (!state) return;
    std::optional<app::TaskAbort> abort;
    {
        auto slot = state->manifest_guard.lock();
        if (!slot) return;
        abort = std::exchange(**slot, std::nullopt);
    }
    if (!abort) return;
    if (*abort) (*abort)();
    logging::info(kTarget, "manifest guard task aborted at app exit");
}

void step_remove_manifest() {
    if (auto path = manifest::manifest_path()) manifest::remove_manifest(*path);
}

[[noreturn]] void step_end_process(shell::Shell& shell) {
    logging::warn(kTarget,
                  "exit reached from inside a sent message or without an ExitRequested (WM_ENDSESSION, or WM_QUIT); "
                  "ending the process instead of returning to a destroyed event loop");
    shell.cleanup_before_exit();
    if (auto held = shell.state<ExitHeld>()) release_exit_held(*held);
    std::_Exit(0);
}
}  // namespace

std::vector<std::uint8_t> exit_teardown_steps(bool session_end) {
    std::vector<std::uint8_t> steps{0, 1, 2, 3, 4, 5, 6};
    if (session_end) steps.push_back(kSessionEndStep);
    return steps;
}

void run_exit_step(shell::Shell& shell, std::uint8_t step, bool session_end) {
    switch (step) {
        case 0: step_log_start(session_end); break;
        case 1: step_raise_quit_flags(shell); break;
        case 2: step_leave_boot_section(shell, session_end); break;
        case 3: break;  // file watchers are not part of this build
        case 4: step_cancel_tasks(shell); break;
        case 5: step_cancel_manifest_guard(shell); break;
        case 6: step_remove_manifest(); break;
        case kSessionEndStep: step_end_process(shell);
        default: break;
    }
}

void run_exit_teardown(shell::Shell& shell) {
    // Linux has no sent-message state; an Exit without a preceding ExitRequested is the session end.
    const auto marker = shell.state<ExitRequestedMarker>();
    const bool session_end = marker && !marker->requested.load(std::memory_order_seq_cst);
    for (const auto step : exit_teardown_steps(session_end)) run_exit_step(shell, step, session_end);
}

void on_run_event_exit_requested(shell::Shell& shell) {
    if (auto marker = shell.state<ExitRequestedMarker>()) marker->requested.store(true, std::memory_order_seq_cst);
    if (auto gate = shell.state<startup::BootGate>()) gate->quit_requested.store(true, std::memory_order_seq_cst);
}

}  // namespace kestrune::lifecycle

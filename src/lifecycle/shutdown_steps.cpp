#include "lifecycle/shutdown_steps.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "core/worker.hpp"
#include "lifecycle/shutdown.hpp"
#include "logging/log.hpp"
#include "manifest/manifest.hpp"
#include "shell/shell.hpp"
#include "startup/boot_gate.hpp"

namespace kestrune::lifecycle {

namespace {
constexpr const char* kTarget = "kestrune_lib::lifecycle::shutdown::steps";

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("\"{}\"", names[i]);
    }
    return out + "]";
}

std::chrono::milliseconds budget_of(bool session_end) { return session_end ? kSessionEndExitBudget : kExitBudget; }

void step_log_start(shell::Shell&, bool session_end) {
    logging::info(kTarget, "app exit: teardown starting", {{"origin", session_end ? "session_end" : "requested"}});
}

void step_raise_quit_flags(shell::Shell& shell, bool) {
    if (auto gate = shell.state<startup::BootGate>()) gate->quit_requested.store(true, std::memory_order_seq_cst);
    if (auto state = shell.state<app::AppState>()) state->exiting.store(true, std::memory_order_seq_cst);
}

void step_leave_boot_section(shell::Shell& shell, bool session_end) {
    if (auto gate = shell.state<startup::BootGate>()) {
        if (!startup::wait_boot_section(*gate, budget_of(session_end))) {
            logging::warn(kTarget, "boot thread still in its sidecar section at exit; not waiting further");
        }
    }
    // The MCP server supervisor is not part of this build; with it, the time left goes to its stop.
}

void step_stop_workers(shell::Shell& shell, bool session_end) {
    auto workers = shell.state<core::WorkerSet>();
    if (!workers) return;
    const auto report = workers->stop_all(budget_of(session_end));
    logging::info(kTarget, "background tasks stopped at app exit", {{"tasks", quoted_list(report.stopped)}});
    if (!report.still_running.empty()) {
        logging::warn(kTarget, "background tasks still running at app exit; not waiting further",
                      {{"tasks", quoted_list(report.still_running)}});
    }
}

void step_remove_manifest(shell::Shell&, bool) {
    if (auto path = manifest::manifest_path()) manifest::remove_manifest(*path);
}

[[noreturn]] void step_end_process(shell::Shell& shell, bool) {
    logging::warn(kTarget,
                  "exit reached from inside a sent message or without an ExitRequested (WM_ENDSESSION, or WM_QUIT); "
                  "ending the process instead of returning to a destroyed event loop");
    shell.cleanup_before_exit();
    if (auto held = shell.state<ExitHeld>()) release_exit_held(*held);
    std::_Exit(0);
}

constexpr ExitStep kSteps[] = {
    {"log_start", step_log_start},
    {"raise_quit_flags", step_raise_quit_flags},
    {"leave_boot_section", step_leave_boot_section},
    {"stop_workers", step_stop_workers},
    {"remove_manifest", step_remove_manifest},
    {"end_process", step_end_process, true},
};
}  // namespace

std::vector<ExitStep> exit_teardown_steps(bool session_end) {
    std::vector<ExitStep> steps;
    for (const auto& step : kSteps) {
        if (!step.session_end_only || session_end) steps.push_back(step);
    }
    return steps;
}

void run_exit_teardown(shell::Shell& shell) {
    // Linux has no sent-message state; an Exit without a preceding ExitRequested is the session end.
    const auto marker = shell.state<ExitRequestedMarker>();
    const bool session_end = marker && !marker->requested.load(std::memory_order_seq_cst);
    for (const auto& step : exit_teardown_steps(session_end)) step.run(shell, session_end);
}

void on_run_event_exit_requested(shell::Shell& shell) {
    if (auto marker = shell.state<ExitRequestedMarker>()) marker->requested.store(true, std::memory_order_seq_cst);
    if (auto gate = shell.state<startup::BootGate>()) gate->quit_requested.store(true, std::memory_order_seq_cst);
}

}  // namespace kestrune::lifecycle

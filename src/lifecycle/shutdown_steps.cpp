/*
 * Runs the exit as a fixed table of steps, each called with the shell and a flag telling whether
 * the session is ending. That flag picks the time budget of the waiting steps and decides whether
 * the last entry runs. Steps hand each other no results; they look up their objects in the shell's
 * state and skip what is not there. Order matters: quit flags go up before anything is waited for,
 * and workers and sync engines are stopped before the databases are marked closed.
 */
#include "lifecycle/shutdown_steps.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "core/worker.hpp"
#include "db/clean_exit.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "lifecycle/shutdown.hpp"
#include "logging/log.hpp"
#include "manifest/manifest.hpp"
#include "services/crash_report/client.hpp"
#include "services/crash_report/hub.hpp"
#include "shell/shell.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "sidecar/stop.hpp"
#include "startup/boot_gate.hpp"
#include "sync/engine_registry.hpp"

namespace kestrune::lifecycle {

namespace {
constexpr const char* kTarget = "kestrune_lib::lifecycle::shutdown::steps";

constexpr const char* kInstallerTarget = "kestrune_lib::lifecycle::shutdown::installer";
constexpr const char* kInstallerThreadName = "kestrune-updater-exit";

void step_log_start(shell::Shell&, bool session_end) {
    if (auto client = services::crash_report::bound_client(); client && client->has_address()) {
        services::crash_report::set_exit_phase_tags(session_end);
    }
    logging::info(kTarget, "app exit: teardown starting", {{"origin", session_end ? "session_end" : "requested"}});
}

void step_raise_quit_flags(shell::Shell& shell, bool) {
    // Each flag is raised on its own, since exit can come before either object is registered.
    // After a requested exit the gate's flag may already be up from on_run_event_exit_requested,
    // and storing it again changes nothing; a session end relies on this store.
    if (auto gate = shell.state<startup::BootGate>()) gate->quit_requested.store(true, std::memory_order_seq_cst);
    if (auto state = shell.state<app::AppState>()) state->exiting.store(true, std::memory_order_seq_cst);
}

void step_leave_boot_section(shell::Shell& shell, bool session_end) {
    // One clock covers both waits: on a requested exit, a boot thread that takes 1200 ms of the
    // 5000 leaves 3800 ms for the server's stop. When the wait uses up the whole budget, the stop
    // is still called, with 0 ms.
    const auto budget = exit_budget(session_end);
    const auto started = std::chrono::steady_clock::now();
    if (auto gate = shell.state<startup::BootGate>()) {
        if (!startup::wait_boot_section(*gate, budget)) {
            logging::warn(kTarget, "boot thread still in its sidecar section at exit; not waiting further");
        }
    }
    // The MCP server's stop gets only what the wait left of the same budget, so the whole step
    // stays within it.
    const auto left = budget_left(budget, std::chrono::steady_clock::now() - started);
    if (auto managed = shell.state<sidecar::ManagedSidecar>()) {
        // Held for the whole stop, the wait for the process included; a poisoned one is skipped.
        if (auto manager = managed->lock()) {
            if (auto stopped = sidecar::stop_sidecar_and_wait(**manager, left); !stopped) {
                logging::warn(kTarget, "failed to stop sidecar at app exit", {{"error", stopped.error().to_string()}});
            }
        }
    }
}

void step_stop_workers(shell::Shell& shell, bool session_end) {
    auto workers = shell.state<core::WorkerSet>();
    if (!workers) return;
    const auto report = workers->stop_all(exit_budget(session_end));
    logging::info(kTarget, "background tasks stopped at app exit", {{"tasks", task_list_text(report.stopped)}});
    if (!report.still_running.empty()) {
        logging::warn(kTarget, "background tasks still running at app exit; not waiting further",
                      {{"tasks", task_list_text(report.still_running)}});
    }
}

// Before the databases are marked: every engine settles its project's status and closes its own
// connections, within the exit budget.
void step_stop_sync_engines(shell::Shell& shell, bool session_end) {
    auto state = shell.state<app::AppState>();
    if (!state || !state->sync_engines) return;
    // The result counts the engines that did not finish in time; they are only logged, and the
    // teardown moves on to the databases all the same.
    if (const auto left = sync::stop_all_engines_within(*state->sync_engines, exit_budget(session_end)); left > 0) {
        logging::warn(kTarget, "sync engines still running at app exit; not waiting further", {{"engines", left}});
    }
}

// With the workers stopped nothing of ours writes any more: each database is folded back into
// its file and marked closed cleanly, so the next start needs only the structural check of it.
// A write that still comes after the mark (a late request) breaks the mark by itself.
void step_mark_databases_closed(shell::Shell& shell, bool) {
    auto state = shell.state<app::AppState>();
    if (!state) return;
    // Shared by both databases. A failed mark is logged and nothing more, so trouble with the
    // first does not keep the second from being marked.
    auto mark = [](db::Connection& connection, std::string_view label) {
        if (auto marked = db::record_clean_exit(connection); !marked) {
            logging::warn(kTarget, "database not marked as closed cleanly; the next start checks it whole",
                          {{"database", label}, {"error", marked.error().to_string()}});
        }
    };
    if (state->db) {
        auto held = db::db_lock_guard(*state->db, "exit::mark_databases_closed");
        if (!held.poisoned) mark(*held.guard, "kestrune.db");
    }
    if (state->version_db) {
        // The locked value may itself be empty, so it is tested under the lock before the
        // connection inside it is reached.
        if (auto version = state->version_db->lock(); version && **version) mark(***version, "version.db");
    }
}

void step_remove_manifest(shell::Shell&, bool) {
    if (auto path = manifest::manifest_path()) manifest::remove_manifest(*path);
}

[[noreturn]] void step_end_process(shell::Shell& shell, bool) {
    // The normal end of a desktop session (SIGTERM or SIGHUP), not a fault.
    logging::info(kTarget,
                  "exit without an exit request (the session ended: SIGTERM or SIGHUP); "
                  "ending the process instead of returning to the finished event loop");
    shell.cleanup_before_exit();
    if (auto client = services::crash_report::bound_client()) client->close(kCrashReportCloseWait);
    if (auto held = shell.state<ExitHeld>()) release_exit_held(*held);
    // _Exit skips static destructors and atexit handlers and does not unwind this stack, so
    // clean-up, crash reports and log flushing must be finished before this line.
    std::_Exit(0);
}

// Table order is run order. A step that does not return has to stay last, or the steps after it
// would never run.
constexpr ExitStep kSteps[] = {
    {"log_start", step_log_start},
    {"raise_quit_flags", step_raise_quit_flags},
    {"leave_boot_section", step_leave_boot_section},
    {"stop_workers", step_stop_workers},
    {"stop_sync_engines", step_stop_sync_engines},
    {"mark_databases_closed", step_mark_databases_closed},
    {"remove_manifest", step_remove_manifest},
    {"end_process", step_end_process, true},
};

void run_steps(shell::Shell& shell, bool session_end) {
    for (const auto& step : exit_teardown_steps(session_end)) step.run(shell, session_end);
}
}  // namespace

std::chrono::milliseconds exit_budget(bool session_end) { return session_end ? kSessionEndExitBudget : kExitBudget; }

std::chrono::milliseconds budget_left(std::chrono::milliseconds budget, std::chrono::nanoseconds elapsed) {
    // The cast drops fractions of a millisecond: 1200.9 ms elapsed of 1500 leaves 300. An overrun,
    // such as 5200 of 5000, gives -200, which the next line raises to 0.
    const auto left = budget - std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    return std::max(left, std::chrono::milliseconds(0));
}

bool is_session_end(const ExitRequestedMarker* marker) {
    // Linux has no sent-message state; an Exit without a preceding ExitRequested is the session end.
    return marker != nullptr && !marker->requested.load(std::memory_order_seq_cst);
}

std::string task_list_text(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("\"{}\"", names[i]);
    }
    return out + "]";
}

std::vector<ExitStep> exit_teardown_steps(bool session_end) {
    std::vector<ExitStep> steps;
    for (const auto& step : kSteps) {
        if (!step.session_end_only || session_end) steps.push_back(step);
    }
    return steps;
}

void run_exit_teardown(shell::Shell& shell) {
    // The marker is read once, before the first step, so the budget and the choice of steps agree
    // for the whole teardown.
    run_steps(shell, is_session_end(shell.state<ExitRequestedMarker>().get()));
}

namespace {
void installer_exit_teardown(shell::Shell& shell) {
    if (auto client = services::crash_report::bound_client(); client && client->has_address()) {
        services::crash_report::set_exit_trigger_tag();
    }
    logging::info(kInstallerTarget, "updater: running the exit teardown before the installer launches");
    // Passing false selects the longer budget and leaves out end_process, which would end the
    // process before the installer could launch. The clean-up and the release of the guards,
    // otherwise part of that step, therefore follow here.
    run_steps(shell, false);
    shell.cleanup_before_exit();
    if (auto held = shell.state<ExitHeld>()) release_exit_held(*held);
}
}  // namespace

void run_exit_teardown_before_install(shell::Shell& shell) {
    // A plain bool captured by reference is enough: join orders the thread's write before the read
    // below, and keeps this local alive for as long as the thread runs.
    bool ended_abnormally = false;
    try {
        std::thread teardown([&shell, &ended_abnormally] {
            pthread_setname_np(pthread_self(), kInstallerThreadName);
            // An exception leaving a thread's function would call std::terminate and take the
            // whole program down before the installation, so it is turned into a flag.
            try {
                installer_exit_teardown(shell);
            } catch (...) {
                ended_abnormally = true;
            }
        });
        teardown.join();
    } catch (const std::system_error& e) {
        logging::error(kInstallerTarget, "updater: could not spawn the exit teardown thread", {{"error", e.what()}});
        return;
    }
    // Logging may have ended with the teardown; the record goes wherever it still can.
    if (ended_abnormally) logging::error(kInstallerTarget, "updater: exit teardown thread panicked; installer launches anyway");
}

void on_run_event_exit_requested(shell::Shell& shell) {
    // This store is what later makes is_session_end answer false; with a registered marker left
    // unset, the teardown takes the short budget and ends in end_process.
    if (auto marker = shell.state<ExitRequestedMarker>()) marker->requested.store(true, std::memory_order_seq_cst);
    if (auto gate = shell.state<startup::BootGate>()) gate->quit_requested.store(true, std::memory_order_seq_cst);
}

}  // namespace kestrune::lifecycle

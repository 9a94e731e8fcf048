#include "startup/updater_step.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app_state.hpp"
#include "core/worker.hpp"
#include "logging/log.hpp"
#include "shell/shell.hpp"
#include "startup/boot_log_target.hpp"
#include "updater/pending_update.hpp"
#include "updater/release_feed.hpp"
#include "updater/release_install.hpp"
#include "updater/scheduler.hpp"
#include "updater/verified_check.hpp"

namespace kestrune::startup {

namespace {

constexpr const char* kUpdaterTarget = "kestrune_lib::updater";

void report_previous_install(updater::PendingUpdate* pending) {
    auto failure = updater::take_previous_install_failure();
    if (!failure) return;
    logging::warn(kUpdaterTarget, "updater: the update could not be installed; the previous version runs again",
                  {{"error", *failure}});
    if (!pending) return;
    if (auto slot = pending->previous_install_failure.lock()) **slot = std::move(*failure);
}

}  // namespace

BootResult<void> updater_scheduler_step(BootContext& context) {
    if (const auto in_force = updater::test_settings_in_force(); !in_force.empty()) {
        logging::warn(kUpdaterTarget, "updater: settings meant for tests are in force and replace what this build trusts",
                      {{"settings", fmt::format("{}", fmt::join(in_force, ", "))}});
    }
    auto& shell = *context.shell;
    auto pending = shell.state<updater::PendingUpdate>();
    report_previous_install(pending.get());
    if (auto installation = updater::current_installation()) updater::remove_leftover_staging(*installation);

    if (!updater::release_feed()) {
        logging::info(kUpdaterTarget, "updater: updates are off in this build (it names no release server); no update checks are made");
        return {};
    }
    auto workers = shell.state<core::WorkerSet>();
    if (!workers) {
        logging::warn(kBootServicesTarget, "worker set not managed; update check scheduler not started");
        return {};
    }
    if (!pending) {
        logging::warn(kBootServicesTarget, "pending-update state not managed; update check scheduler not started");
        return {};
    }
    updater::SchedulerHooks hooks;
    const auto& config = shell.context().config;
    hooks.check = [pending, version = config.version, plugins = config.plugins](std::stop_token stop) {
        return updater::scheduled_check(*pending, updater::CheckSettings{version, plugins, updater::cohort_marker(), stop});
    };
    // Either flag is raised by the exit teardown's first steps; a state not registered is not set.
    hooks.quitting = [shell = context.shell] {
        if (auto gate = shell->state<BootGate>(); gate && gate->quit_requested.load(std::memory_order_seq_cst)) return true;
        auto state = shell->state<app::AppState>();
        return state && state->exiting.load(std::memory_order_seq_cst);
    };
    hooks.emit = [shell = context.shell](std::string_view event, std::string payload) { return shell->emit(event, std::move(payload)); };
    hooks.wait = updater::wait_real_time;
    if (auto started = updater::start_update_scheduler(*workers, std::move(hooks)); !started) {
        logging::error(kBootServicesTarget, "update check scheduler could not start", {{"error", started.error().to_string()}});
    }
    return {};
}

}  // namespace kestrune::startup

#include "main/setup.hpp"

#include "app/preferences.hpp"
#include "core/worker.hpp"
#include "lifecycle/shutdown.hpp"
#include "logging/log.hpp"
#include "main/tray.hpp"
#include "shell/window_chrome.hpp"
#include "startup/boot.hpp"
#include "startup/boot_gate.hpp"
#include "updater/pending_update.hpp"

namespace kestrune::mainapp {

Result<void> setup_app(const std::shared_ptr<shell::Shell>& shell) {
    shell->manage(std::make_shared<core::WorkerSet>());
    shell->manage(std::make_shared<lifecycle::ExitRequestedMarker>());
    if (auto built = shell::build_main_window(*shell, app::load_theme_at_start()); !built) {
        return std::unexpected(std::move(built.error()));
    }
    shell->manage(std::make_shared<updater::PendingUpdate>());
    auto gate = shell->manage(startup::new_boot_gate());
    if (auto tray = build_tray(*shell); !tray) return tray;
    // Started after the last step that can fail, so a failed setup never leaves boot running.
    startup::spawn_boot_thread(shell, gate);
    if (auto elapsed = startup::elapsed_since_start_ms()) {
        logging::info("kestrune", "setup returned", {{"elapsed_ms", *elapsed}});
    } else {
        logging::info("kestrune", "setup returned");
    }
    return {};
}

}  // namespace kestrune::mainapp

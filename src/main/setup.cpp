#include "main/setup.hpp"

#include <fmt/format.h>

#include "app/builtin_config.hpp"
#include "core/worker.hpp"
#include "lifecycle/shutdown.hpp"
#include "logging/log.hpp"
#include "main/tray.hpp"
#include "startup/boot.hpp"
#include "startup/boot_gate.hpp"

namespace kestrune::mainapp {

Result<void> build_main_window(shell::Shell& shell) {
    const auto* settings = shell.context().config.window(app::kMainWindowLabel);
    if (!settings) {
        return fail(AppError::other(fmt::format("window `{}` not found in the built-in configuration", app::kMainWindowLabel)));
    }
    // The stored theme preference is applied by the preferences layer; until then the system's.
    auto window = shell.create_window(*settings, std::nullopt);
    if (!window) return std::unexpected(window.error());
    return {};
}

Result<void> setup_app(const std::shared_ptr<shell::Shell>& shell) {
    shell->manage(std::make_shared<core::WorkerSet>());
    shell->manage(std::make_shared<lifecycle::ExitRequestedMarker>());
    if (auto built = build_main_window(*shell); !built) return built;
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

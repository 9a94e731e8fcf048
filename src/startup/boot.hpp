// The boot pipeline: everything the program needs beyond its window, started on the detached
// thread "kestrune-boot" (the program's default 2 MiB stack, startup/named_thread.hpp) while the
// shell's event loop already runs.
//
// `run_boot` picks the MCP port, assembles `AppState`, caches the signed-in identity, then runs
// the table of boot steps (startup/boot_services.hpp); its "local_api" step binds the local API
// on a free loopback port, writes the manifest and starts the manifest guard. `boot_thread` publishes the
// outcome on the gate exactly once and asks the shell to exit with code 1 when boot failed for
// any reason but a quit. Logs use targets "kestrune_lib::startup::boot" and "kestrune_lib::startup".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/app_error.hpp"
#include "startup/boot_gate.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::shell {
class Shell;
}

namespace kestrune::startup {

// Whole milliseconds since the entry's first action; none when the start was never recorded.
void record_process_start();
std::optional<std::uint64_t> elapsed_since_start_ms();

void spawn_boot_thread(std::shared_ptr<shell::Shell> shell, std::shared_ptr<BootGate> gate);
void boot_thread(std::shared_ptr<shell::Shell> shell, std::shared_ptr<BootGate> gate);
BootResult<std::vector<HealthFinding>> run_boot(const std::shared_ptr<shell::Shell>& shell, BootGate& gate);

// The "local_api" step: bind, write the manifest twice, start the guard, serve.
Result<void> bind_api_and_manifest(shell::Shell& shell, const std::shared_ptr<app::AppState>& state);

}  // namespace kestrune::startup

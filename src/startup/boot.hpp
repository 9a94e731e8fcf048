// The boot pipeline: everything the program needs beyond its window, started on the detached
// thread "kestrune-boot" (the program's default 2 MiB stack, startup/named_thread.hpp) while the
// shell's event loop already runs.
//
// `run_boot` picks the MCP port, assembles `AppState`, caches the signed-in identity, then runs
// the table of boot steps (startup/boot_services.hpp). The local API listens first, before the
// state is assembled (the databases' opening may convert a large file meanwhile); the "local_api"
// step hands it the router, writes the manifest again and starts the manifest guard. `boot_thread` publishes the
// outcome on the gate exactly once and asks the shell to exit with code 1 when boot failed for
// any reason but a quit. Logs use targets "kestrune_lib::startup::boot" and "kestrune_lib::startup".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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
BootResult<BootReady> run_boot(const std::shared_ptr<shell::Shell>& shell, BootGate& gate);

// The local API's listener, bound before the state exists (defined in boot.cpp).
struct LocalApi;

// Binds the local API with its opening handler (startup/opening_api.hpp, its queue file in the
// data folder `data_dir`), writes a first manifest naming the port, accepts, and tells the shell:
// before the databases open.
Result<std::shared_ptr<LocalApi>> listen_first(shell::Shell& shell, std::string local_token,
                                               const std::filesystem::path& data_dir);

// The "local_api" step: write the manifest again from the state, start the guard, and hand the
// listener the router (the hook calls queued meanwhile first).
Result<void> open_local_api(shell::Shell& shell, const std::shared_ptr<app::AppState>& state, LocalApi& api);

}  // namespace kestrune::startup

// Starting a shared project's sync engine when the project becomes active.
//
// Goes through the engine registry (sync/engine_registry.hpp), whose start checks and registers
// under one hold, so two activations of one project never run two engines. The sync engine itself
// is not part of this program yet: no project has an engine configuration, so every project whose
// engine is not running answers `NotShared`. Never fails to its caller: every outcome is a value.
#pragma once

#include <string>

namespace kestrune::app {
struct AppState;
}

namespace kestrune::ipc {

enum class EngineSpawnOutcome { AlreadyRunning, NotShared, NoGatewayUrl, Failed, Started };

EngineSpawnOutcome spawn_sync_engine_if_shared(app::AppState& state, const std::string& project_id);

}  // namespace kestrune::ipc

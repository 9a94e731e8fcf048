// Starting a shared project's sync engine when the project becomes active.
//
// The sync engine is not part of this program yet, so no project has an engine configuration and
// every project answers `NotShared`; the outcomes are those a caller must already handle.
#pragma once

#include <string>

namespace kestrune::app {
struct AppState;
}

namespace kestrune::ipc {

enum class EngineSpawnOutcome { AlreadyRunning, NotShared, NoGatewayUrl, Failed, Started };

EngineSpawnOutcome spawn_sync_engine_if_shared(app::AppState& state, const std::string& project_id);

}  // namespace kestrune::ipc

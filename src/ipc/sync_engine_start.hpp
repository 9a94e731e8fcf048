// Starting, and stopping, shared projects' sync engines from the program around them.
//
// `spawn_sync_engine_if_shared` starts a project's engine when it becomes active (or on a
// reconnect request): through the engine registry (sync/engine_registry.hpp), whose start checks
// and registers under one hold, so two activations never run two engines. The configuration is
// read under the main database's labelled lock, released before the engine starts. Never fails to
// its caller: every outcome is a value.
//
// `engine_environment` is what every engine is started with: the data folder, the bearer from the
// stored session (an ended session raises the session-expired signal), the sync event emitter
// installed at that moment, and the registry. `stop_sync_engines` is what sign-out (desktop and API) runs: it
// empties the registry and waits for every engine to end. `resume_sync_engines` gives every shared
// project its engine back (the start-up sweep): at boot, and at each sign-in, which would
// otherwise leave the engines a sign-out stopped stopped until a Reconnect or a restart.
#pragma once

#include <string>

#include "sync/engine/engine.hpp"

namespace kestrune::app {
struct AppState;
}

namespace kestrune::ipc {

enum class EngineSpawnOutcome { AlreadyRunning, NotShared, NoGatewayUrl, Failed, Started };

EngineSpawnOutcome spawn_sync_engine_if_shared(app::AppState& state, const std::string& project_id);

sync::engine::EngineEnvironment engine_environment(app::AppState& state);

// Starts the configured engine through the registry; a running one is left as it is.
void start_sync_engine(app::AppState& state, sync::engine::EngineConfig config);

void stop_sync_engines(app::AppState& state);

void resume_sync_engines(app::AppState& state);

}  // namespace kestrune::ipc

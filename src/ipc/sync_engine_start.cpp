#include "ipc/sync_engine_start.hpp"

namespace kestrune::ipc {

EngineSpawnOutcome spawn_sync_engine_if_shared(app::AppState&, const std::string&) {
    // Without a sync engine there is no cloud project for any project: nothing is shared.
    return EngineSpawnOutcome::NotShared;
}

}  // namespace kestrune::ipc

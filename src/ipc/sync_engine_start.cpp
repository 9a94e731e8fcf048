#include "ipc/sync_engine_start.hpp"

#include <memory>
#include <optional>

#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "sync/engine_registry.hpp"

namespace kestrune::ipc {

namespace {

constexpr const char* kTarget = "kestrune_lib::ipc";

struct EngineConfig {
    std::string project_id;
    std::string cloud_project_id;
    std::string gateway_url;
};

// Seam until the sync engine exists: without it no project has a cloud project to sync with.
std::optional<EngineConfig> resolve_engine_config(const app::AppState&, const std::string&) { return std::nullopt; }

// Seam until the sync engine exists; unreachable while `resolve_engine_config` answers none.
Result<std::unique_ptr<sync::EngineHandle>> launch_engine(const EngineConfig&) {
    return fail(AppError::unavailable("the sync engine is not part of this build"));
}

}  // namespace

EngineSpawnOutcome spawn_sync_engine_if_shared(app::AppState& state, const std::string& project_id) {
    if (!state.sync_engines) return EngineSpawnOutcome::NotShared;
    sync::EngineRegistry& registry = *state.sync_engines;
    registry.reap_stopped_engine(project_id);
    if (registry.engine_running(project_id)) return EngineSpawnOutcome::AlreadyRunning;

    // The configuration comes first: an unshared project needs no gateway, and with no engine in
    // this build every project is unshared.
    auto config = resolve_engine_config(state, project_id);
    if (!config) return EngineSpawnOutcome::NotShared;
    if (!state.gateway_url || state.gateway_url->empty()) return EngineSpawnOutcome::NoGatewayUrl;
    config->gateway_url = *state.gateway_url;

    auto started = registry.start_engine(project_id, [&config] { return launch_engine(*config); });
    if (!started) {
        logging::warn(kTarget, "failed to start the sync engine",
                      {{"error", started.error().to_string()}, {"project_id", project_id}});
        return EngineSpawnOutcome::Failed;
    }
    return *started == sync::EngineStart::Started ? EngineSpawnOutcome::Started : EngineSpawnOutcome::AlreadyRunning;
}

}  // namespace kestrune::ipc

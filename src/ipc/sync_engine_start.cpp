/*
 * Bridges the program's shared state and the engine registry. Both ways of starting, the
 * activation path that answers with an outcome and the sweep path that only logs, end in
 * `start_through_registry`, which builds the environment and lets the registry decide whether the
 * launch runs. The environment carries callbacks rather than fixed secrets, so the bearer and the
 * device keys are fetched when they are called for. Starting, stopping and resuming do nothing
 * while the state has no registry.
 */
#include "ipc/sync_engine_start.hpp"

#include <memory>
#include <optional>

#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "services/auth/session_expired.hpp"
#include "services/auth/token_store.hpp"
#include "services/gateway/bearer.hpp"
#include "sync/engine/startup_sweep.hpp"
#include "sync/engine_registry.hpp"
#include "sync/seal/device_keys.hpp"

namespace kestrune::ipc {

namespace {

constexpr const char* kTarget = "kestrune_lib::ipc";
constexpr const char* kDataFolder = ".kestrune";

namespace gw = services::gateway;

// Every failure looks the same to the caller, an empty bearer. Only an Unauthorized error carrying
// the session-expired text also raises the signal, so another kind of failure is not taken for an
// ended session.
std::optional<std::string> current_bearer(const std::shared_ptr<services::auth::AuthDb>& auth_db) {
    auto bearer = gw::current_bearer(gw::auth_store_settings(auth_db));
    if (bearer) return std::move(*bearer);
    if (bearer.error().is(gw::GatewayError::Kind::Unauthorized, gw::kSessionExpired)) services::auth::signal_session_expired();
    return std::nullopt;
}

Result<sync::EngineStart> start_through_registry(app::AppState& state, sync::engine::EngineConfig config) {
    // Copied first, because the launch callback moves `config` away while the registry is still
    // working with the id. That move also means the callback can be run only once.
    const std::string project_id = config.project_id;
    auto environment = engine_environment(state);
    return state.sync_engines->start_engine(project_id, [&]() {
        return sync::engine::launch_engine(std::move(config), std::move(environment));
    });
}

}  // namespace

sync::engine::EngineEnvironment engine_environment(app::AppState& state) {
    sync::engine::EngineEnvironment environment;
    environment.data_dir = state.app_data_dir / kDataFolder;
    // Captures the auth database handle and not `state`, so the callback does not depend on the
    // reference passed in here. The stored session is read at each call.
    environment.bearer = [auth_db = state.auth_db] { return current_bearer(auth_db); };
    // The lock lasts for this copy only. An emitter installed later does not reach an environment
    // already built.
    environment.emitter = *state.sync_event_emitter.lock_ignoring_poison();
    environment.registry = state.sync_engines;
    environment.connect_timeout = sync::engine::connect_timeout_setting();
    // The keystore is opened when the keys are asked for, so its failure comes back from this
    // callback and does not stop the environment from being built.
    environment.device_keys = []() -> Result<sync::seal::DeviceKeys> {
        auto keystore = platform::Keystore::open_default();
        if (!keystore) return fail(std::move(keystore.error()));
        return sync::seal::load_device_keys(*keystore);
    };
    return environment;
}

void start_sync_engine(app::AppState& state, sync::engine::EngineConfig config) {
    if (!state.sync_engines) return;
    // Kept for the warning below, since `config` has been moved from by then.
    const std::string project_id = config.project_id;
    if (auto started = start_through_registry(state, std::move(config)); !started) {
        logging::warn(kTarget, "failed to start the sync engine",
                      {{"error", started.error().to_string()}, {"project_id", project_id}});
    }
}

void stop_sync_engines(app::AppState& state) {
    if (state.sync_engines) sync::stop_all_engines(*state.sync_engines);
}

void resume_sync_engines(app::AppState& state) {
    // The sweep needs both the main database and the registry. Each configuration it hands over
    // goes through `start_sync_engine`, which logs a failed start and returns nothing.
    if (!state.db || !state.sync_engines) return;
    sync::engine::startup_sweep(*state.db, *state.sync_engines, state.gateway_url,
                                [&state](sync::engine::EngineConfig config) { start_sync_engine(state, std::move(config)); });
}

EngineSpawnOutcome spawn_sync_engine_if_shared(app::AppState& state, const std::string& project_id) {
    if (!state.sync_engines) return EngineSpawnOutcome::NotShared;
    sync::EngineRegistry& registry = *state.sync_engines;
    // An engine that has ended is cleared before the check, so it does not count as running. The
    // check comes ahead of the gateway one: a project with a live engine answers AlreadyRunning
    // even when no gateway URL is set.
    registry.reap_stopped_engine(project_id);
    if (registry.engine_running(project_id)) return EngineSpawnOutcome::AlreadyRunning;
    if (!state.gateway_url || state.gateway_url->empty()) return EngineSpawnOutcome::NoGatewayUrl;
    if (!state.db) return EngineSpawnOutcome::Failed;

    // Declared outside the block so that it outlives the database guard, which is released at the
    // closing brace.
    std::optional<sync::engine::EngineConfig> config;
    {
        auto held = db::db_lock_guard(*state.db, "ipc::spawn_sync_engine_if_shared");
        if (held.poisoned) {
            logging::warn(kTarget, "db lock poisoned; skipping sync engine spawn check",
                          {{"error", std::string(core::kPoisonedLockText)}});
            return EngineSpawnOutcome::Failed;
        }
        auto resolved = sync::engine::resolve_engine_config(*held.guard, project_id, *state.gateway_url);
        if (!resolved) {
            logging::warn(kTarget, "failed to resolve engine config; sync engine not started",
                          {{"error", resolved.error().to_string()}, {"project_id", project_id}});
            return EngineSpawnOutcome::Failed;
        }
        config = std::move(*resolved);
    }
    // Resolving can succeed with no configuration, which means the project is not shared; an error
    // while resolving was already answered as Failed above.
    if (!config) return EngineSpawnOutcome::NotShared;

    auto started = start_through_registry(state, std::move(*config));
    if (!started) {
        logging::warn(kTarget, "failed to start the sync engine",
                      {{"error", started.error().to_string()}, {"project_id", project_id}});
        return EngineSpawnOutcome::Failed;
    }
    // Another caller may have started the engine since the `engine_running` check, so the
    // registry's own answer decides here.
    return *started == sync::EngineStart::Started ? EngineSpawnOutcome::Started : EngineSpawnOutcome::AlreadyRunning;
}

}  // namespace kestrune::ipc

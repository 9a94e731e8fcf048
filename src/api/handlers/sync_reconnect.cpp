#include "api/handlers/sync_reconnect.hpp"

#include <fmt/format.h>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "ipc/sync_engine_start.hpp"
#include "sync/engine_registry.hpp"
#include "sync/unlink.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr const char* kTarget = "kestrune_lib::api::handlers::sync_reconnect";
constexpr char kReconnectLabel[] = "sync_reconnect::reconnect";
constexpr Operation kReconnect{kTarget, "reconnect", kReconnectLabel};

ApiError not_synced(const std::string& project_id) {
    return ApiError::not_found(fmt::format("project {} is not synced (no sync_state row)", project_id));
}

// Only the row's presence is read under the lock; every engine step comes after its release.
ApiResult<void> require_shared(app::AppState& state, const std::string& project_id) {
    auto held = into_api(db::lock_db(state.db, kReconnectLabel));
    if (!held) return api_fail(std::move(held.error()));
    auto synced = into_api(sync::is_project_synced(**held, project_id));
    if (!synced) return api_fail(std::move(synced.error()));
    if (!*synced) return api_fail(not_synced(project_id));
    return {};
}

ApiResult<bool> wake_or_start(app::AppState& state, const std::string& project_id) {
    if (state.sync_engines) {
        // A handle whose engine ended counts as none, so a stopped engine is started afresh.
        state.sync_engines->reap_stopped_engine(project_id);
        if (state.sync_engines->engine_running(project_id)) {
            state.sync_engines->ask_room_again(project_id);
            return false;
        }
    }
    switch (ipc::spawn_sync_engine_if_shared(state, project_id)) {
        case ipc::EngineSpawnOutcome::Started: return true;
        case ipc::EngineSpawnOutcome::AlreadyRunning:
            state.sync_engines->ask_room_again(project_id);
            return false;
        case ipc::EngineSpawnOutcome::NotShared: return api_fail(not_synced(project_id));
        case ipc::EngineSpawnOutcome::NoGatewayUrl:
            return api_fail(ApiError::sync_reconnect_failed("gateway URL is not configured; cannot reconnect"));
        case ipc::EngineSpawnOutcome::Failed: break;
    }
    return api_fail(
        ApiError::sync_reconnect_failed("failed to resolve the sync engine configuration; cannot reconnect"));
}

}  // namespace

Endpoint reconnect_endpoint() {
    return handle_json(kReconnect, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(request.param("project_id").value_or(""));
        app::AppState& state = *request.state;
        if (auto shared = require_shared(state, project_id); !shared) return api_fail(std::move(shared.error()));
        auto spawned = wake_or_start(state, project_id);
        if (!spawned) return api_fail(std::move(spawned.error()));
        util::json::Writer out;
        out.begin_object().member("spawned", *spawned).end_object();
        return JsonBody::from(std::move(out));
    }, {.span_params = {"project_id"}});
}

}  // namespace kestrune::api::handlers

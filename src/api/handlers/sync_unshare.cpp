/*
 * Turns a shared project back into a local one on this computer and reports how many unsent
 * operations were kept. The handler first checks under a short database lock that the project is
 * shared, then unlinks it, then announces the new status, then answers. A failure at either of the
 * first two steps returns at once, so no event is sent for an unlink that failed.
 */
#include "api/handlers/sync_unshare.hpp"

#include <fmt/format.h>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "sync/unlink.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr const char* kTarget = "kestrune_lib::api::handlers::sync_unshare";
constexpr char kUnshareLabel[] = "sync_unshare::unshare_project";
constexpr Operation kUnshare{kTarget, "unshare_project", kUnshareLabel};

// The check's hold ends before the unlink, which waits for the engine and then takes the lock
// itself: the two holds never nest.
ApiResult<void> require_shared(app::AppState& state, const std::string& project_id) {
    auto held = into_api(db::lock_db(state.db, kUnshareLabel));
    if (!held) return api_fail(std::move(held.error()));
    auto synced = into_api(sync::is_project_synced(**held, project_id));
    if (!synced) return api_fail(std::move(synced.error()));
    if (!*synced) return api_fail(ApiError::not_found(fmt::format("project is not shared: {}", project_id)));
    return {};
}

}  // namespace

Endpoint unshare_project_endpoint() {
    return handle_json(kUnshare, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(request.param("id").value_or(""));
        request.span->record({"project_id", truncate_for_log(project_id)});
        app::AppState& state = *request.state;
        if (auto shared = require_shared(state, project_id); !shared) return api_fail(std::move(shared.error()));
        // On success `kept` carries the count of operations, which goes straight into the answer.
        auto kept = into_api(sync::unlink_local(*state.db, state.sync_engines.get(), project_id));
        if (!kept) return api_fail(std::move(kept.error()));
        // Copies the emitter out of its guarded slot; the temporary guard goes at the end of this
        // statement, so the event is sent without holding that lock.
        const auto emitter = *state.sync_event_emitter.lock_ignoring_poison();
        sync::emit_unshared_status(emitter.get(), project_id);
        util::json::Writer out;
        out.begin_object().member("unshared", true).member("pending_ops_kept", *kept).end_object();
        return JsonBody::from(std::move(out));
    });
}

}  // namespace kestrune::api::handlers

#include "api/handlers/sync_status.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "app/app_state.hpp"
#include "sync/engine/status_view.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr const char* kTarget = "kestrune_lib::api::handlers::sync_status";
constexpr Operation kGetSyncStatus{kTarget, "get_sync_status", sync::engine::kGetSyncStatusLabel};

std::string status_json(const sync::engine::SyncStatusView& view) {
    util::json::Writer out;
    out.begin_object();
    out.member("status", view.status);
    out.member("last_seq", view.last_seq);
    out.member("pending_ops", view.pending_ops);
    out.member("conflict_count", view.conflict_count);
    out.member("role_cache", view.role_cache);
    out.member("cloud_project_id", view.cloud_project_id);
    out.key("next_retry_at");
    if (view.next_retry_at) out.value(util::time::format_rfc3339_millis(*view.next_retry_at));
    else out.null();
    out.end_object();
    return out.take();
}

}  // namespace

Endpoint get_sync_status_endpoint() {
    return handle_json(kGetSyncStatus, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(request.param("project_id").value_or(""));
        auto view = into_api(sync::engine::read_sync_status_view(request.state->db, request.state->sync_engines.get(), project_id));
        if (!view) return api_fail(std::move(view.error()));
        return JsonBody::raw(status_json(*view));
    }, {.span_params = {"project_id"}});
}

}  // namespace kestrune::api::handlers

/*
 * Answers the two read-only sync routes, one for a project's sync state and one for its pending
 * conflicts. Each handler takes the project id from the path, turns lower-layer results into API
 * results with `into_api`, and returns at the first error. Only a complete result reaches one of
 * the two JSON builders, so a half-written body is never sent. The status handler passes the
 * database and the engine registry to the engine's own reader, while the conflicts handler takes
 * the database lock itself and holds it over both of its queries.
 */
#include "api/handlers/sync_status.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/sync_conflicts.hpp"
#include "db/queries/sync_ops.hpp"
#include "services/sharing/conflict_resolution.hpp"
#include "sync/engine/status_view.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr const char* kTarget = "kestrune_lib::api::handlers::sync_status";
constexpr Operation kGetSyncStatus{kTarget, "get_sync_status", sync::engine::kGetSyncStatusLabel};
constexpr char kGetSyncConflictsLabel[] = "sync_status::get_sync_conflicts";
constexpr Operation kGetSyncConflicts{kTarget, "get_sync_conflicts", kGetSyncConflictsLabel};

// `can_resolve` depends on the member's role, not on the conflict, so one value is computed by the
// caller and repeated in each entry. With no entries the answer is still an object,
// {"conflicts":[]}.
std::string conflicts_json(const std::vector<db::queries::ConflictEntry>& entries, bool can_resolve) {
    util::json::Writer out;
    out.begin_object();
    out.key("conflicts");
    out.begin_array();
    for (const auto& entry : entries) {
        out.begin_object();
        out.member("id", entry.id);
        out.member("op_id", entry.op_id);
        out.member("kind", entry.kind);
        out.member("entity", entry.entity);
        out.member("entity_id", entry.entity_id);
        out.member("field", entry.field);
        out.member("losing_value", entry.losing_value);
        out.member("winning_value", entry.winning_value);
        out.member("losing_actor", entry.losing_actor);
        out.member("winning_actor", entry.winning_actor);
        out.member("created_at", entry.created_at);
        out.member("can_resolve", can_resolve);
        out.member("resolvable_by", services::sharing::kConflictResolverRole);
        out.end_object();
    }
    out.end_array();
    out.end_object();
    return out.take();
}

// Every key is written whatever the state, so the page can rely on a fixed shape; a missing
// optional becomes an explicit null.
std::string status_json(const sync::engine::SyncStatusView& view) {
    util::json::Writer out;
    out.begin_object();
    out.member("status", view.status);
    out.member("last_seq", view.last_seq);
    out.member("pending_ops", view.pending_ops);
    out.member("conflict_count", view.conflict_count);
    out.member("held_ops", view.held_ops);
    out.member("held_reason", view.held_reason);
    out.member("role_cache", view.role_cache);
    out.member("cloud_project_id", view.cloud_project_id);
    // `key` and the value are written separately here because the value has two forms. Exactly one
    // value has to follow the key on either branch, or the JSON breaks.
    out.key("next_retry_at");
    if (view.next_retry_at) out.value(util::time::format_rfc3339_millis(*view.next_retry_at));
    else out.null();
    out.member("in_step", view.in_step);
    out.key("out_of_step");
    out.begin_array();
    for (const auto& cause : view.out_of_step) {
        out.begin_object();
        out.member("action", cause.action);
        out.member("cause", cause.cause);
        out.member("text", cause.text);
        out.end_object();
    }
    out.end_array();
    out.key("offline_reason");
    if (view.offline_reason) {
        out.begin_object();
        out.member("cause", view.offline_reason->cause);
        out.member("text", view.offline_reason->text);
        out.end_object();
    } else {
        out.null();
    }
    out.end_object();
    return out.take();
}

}  // namespace

Endpoint get_sync_status_endpoint() {
    return handle_json(kGetSyncStatus, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(request.param("project_id").value_or(""));
        // A missing parameter becomes an empty id and takes the same path as any other id.
        auto view = into_api(sync::engine::read_sync_status_view(request.state->db, request.state->sync_engines.get(), project_id));
        if (!view) return api_fail(std::move(view.error()));
        return JsonBody::raw(status_json(*view));
    }, {.span_params = {"project_id"}});
}

Endpoint get_sync_conflicts_endpoint() {
    return handle_json(kGetSyncConflicts, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(request.param("id").value_or(""));
        // The path's id is a project's, and the span says so.
        request.span->record({"project_id", truncate_for_log(project_id)});
        // One hold covers the conflicts and the role, so both come from the same state of the
        // database. The guard lives until the lambda returns, which means the JSON is also built
        // under it.
        auto held = into_api(db::lock_db(request.state->db, kGetSyncConflictsLabel));
        if (!held) return api_fail(std::move(held.error()));
        auto entries = into_api(db::queries::list_pending_conflicts(**held, project_id));
        if (!entries) return api_fail(std::move(entries.error()));
        auto role = into_api(db::queries::read_role_cache(**held, project_id));
        if (!role) return api_fail(std::move(role.error()));
        return JsonBody::raw(conflicts_json(*entries, services::sharing::may_resolve_conflicts(*role)));
    });
}

}  // namespace kestrune::api::handlers

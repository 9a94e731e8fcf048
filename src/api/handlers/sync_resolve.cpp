#include "api/handlers/sync_resolve.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/records/resolve_conflict_bodies.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/restore_conflict.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/sharing/conflict_resolution.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace sharing = services::sharing;

constexpr const char* kTarget = "kestrune_lib::api::handlers::sync_resolve";
constexpr Operation kResolveConflict{kTarget, "resolve_conflict", sharing::kResolveConflictLabel};

ApiError api_error_of(const sharing::ResolveFailure& failure) {
    if (const auto* error = std::get_if<AppError>(&failure)) return api_error_from_app_error(*error);
    if (const auto* refused = std::get_if<sharing::RefusedResolve>(&failure)) {
        switch (refused->why) {
            case sharing::ResolveRefusal::NotPermitted: return ApiError::not_permitted(refused->message);
            case sharing::ResolveRefusal::BadAction: return ApiError::bad_action(refused->message);
            case sharing::ResolveRefusal::RowUnavailable: return ApiError::conflict_row_unavailable(refused->message);
        }
    }
    const auto& write = std::get<sharing::FailedRestoreWrite>(failure);
    return write.which == sharing::RestoreWrite::Field
               ? restore_field_conflict_error(write.entity, write.entity_id, write.error)
               : restore_conflict_error(write.entity, write.entity_id, write.error);
}

}  // namespace

Endpoint resolve_conflict_endpoint() {
    FrameOptions options = with_json_body<records::ResolveConflictRequest>();
    options.span_params = {"id"};
    return handle_json(kResolveConflict, [](Request& request) -> ApiResult<JsonBody> {
        const std::string conflict_id(request.param("id").value_or(""));
        request.span->record({"conflict_id", truncate_for_log(conflict_id)});
        const auto& body = json_body<records::ResolveConflictRequest>(request);
        const Actor actor = request_actor(request);
        const auto& state = *request.state;
        const sharing::ConflictResolver resolver{state.db, state.version_db.get(), state.write_road.get()};
        auto op_built = sharing::resolve_conflict(resolver, conflict_id, body.action, write_actor(actor));
        if (!op_built) return api_fail(api_error_of(op_built.error()));
        util::json::Writer out;
        out.begin_object();
        out.member("resolved", true);
        out.member("op_built", *op_built);
        out.end_object();
        return JsonBody::from(std::move(out));
    }, std::move(options));
}

}  // namespace kestrune::api::handlers

#include "api/handlers/pending_move.hpp"

#include <fmt/format.h>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/request_headers.hpp"
#include "app/app_state.hpp"
#include "services/policy/pending_move_answers.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace policy = services::policy;

constexpr const char* kTarget = "kestrune_lib::api::handlers::pending_move";
constexpr Operation kList{kTarget, "list_pending_moves", "pending_move::list"};
constexpr Operation kConfirm{kTarget, "confirm_pending_move", "pending_move::decide"};
constexpr Operation kDismiss{kTarget, "dismiss_pending_move", "pending_move::decide"};

FrameOptions spanned(const char* param) {
    FrameOptions options;
    options.span_params = {param};
    return options;
}

JsonBody view_body(const policy::PendingMoveView& view) {
    util::json::Writer writer;
    write_pending_move_view(writer, view);
    return JsonBody::from(std::move(writer));
}

// The answer of a decision that did not happen, in the words the page shows the user.
ApiError refusal(policy::MoveOutcome outcome, std::string_view id) {
    switch (outcome) {
        case policy::MoveOutcome::NotFound: return ApiError::not_found(fmt::format("pending move {} not found", id));
        case policy::MoveOutcome::AlreadyDecided:
            return ApiError::conflict(fmt::format("pending move {} was already decided", id));
        case policy::MoveOutcome::TargetMissing:
            return ApiError::conflict("the target ticket no longer exists; keep the file where it is");
        case policy::MoveOutcome::TargetIneligible:
            return ApiError::conflict("the target ticket is closed or no longer human-authored; keep the file where it is");
        case policy::MoveOutcome::NothingToMove:
            return ApiError::conflict("no row of that file is left to move; keep it where it is");
        case policy::MoveOutcome::Decided: break;
    }
    return ApiError::internal(fmt::format("pending move {}: decision without a stored row", id));
}

Endpoint decide_endpoint(const Operation& operation, policy::MoveAnswer answer) {
    return handle_json(operation, [&operation, answer](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        // Before any read: an agent learns nothing, not even whether the id exists.
        if (request_actor(request).actor != "user") {
            return api_fail(ApiError::forbidden("only the user confirms or dismisses a proposed move"));
        }
        app::AppState& state = *request.state;
        auto decision =
            into_api(policy::answer_pending_move(state.db, operation.label, state.entity_events.get(), id, answer));
        if (!decision) return api_fail(std::move(decision.error()));
        if (decision->outcome != policy::MoveOutcome::Decided || !decision->move) {
            return api_fail(refusal(decision->outcome, id));
        }
        return view_body(policy::pending_move_view(*decision->move));
    }, spanned("id"));
}

}  // namespace

void write_pending_move_view(util::json::Writer& writer, const policy::PendingMoveView& view) {
    writer.begin_object();
    writer.member("id", view.id);
    writer.member("receipt_id", view.receipt_id);
    writer.member("path", view.path);
    writer.member("from_task_id", view.from_task_id);
    writer.member("to_task_id", view.to_task_id);
    writer.member("source", view.source);
    writer.member("status", view.status);
    writer.member("created_at", view.created_at);
    writer.key("decided_at");
    if (view.decided_at) writer.value(*view.decided_at);
    else writer.null();
    writer.end_object();
}

Endpoint list_pending_moves_endpoint() {
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(*request.param("project_id"));
        auto views = into_api(policy::list_pending_move_views(request.state->db, kList.label, project_id));
        if (!views) return api_fail(std::move(views.error()));
        util::json::Writer writer;
        writer.begin_array();
        for (const policy::PendingMoveView& view : *views) write_pending_move_view(writer, view);
        writer.end_array();
        return JsonBody::from(std::move(writer));
    }, spanned("project_id"));
}

Endpoint confirm_pending_move_endpoint() { return decide_endpoint(kConfirm, policy::MoveAnswer::Confirm); }
Endpoint dismiss_pending_move_endpoint() { return decide_endpoint(kDismiss, policy::MoveAnswer::Dismiss); }

}  // namespace kestrune::api::handlers

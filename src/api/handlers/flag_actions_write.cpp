// POST /receipts/:id/flag-actions: the developer's answer to a flagged receipt (see
// flag_actions.hpp). Checks of the request come before any lock; the receipt must still be its
// ticket's newest; the answer steps run under the one hold of the main lock, together with the
// refreshed view, so no other answer or rebuild can slip between the stale checks and the writes.
// The page hears of the answer only once the lock is released.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/flag_actions.hpp"
#include "api/records/flag_action_bodies.hpp"
#include "api/records/task_flags_form.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "logging/log.hpp"
#include "services/receipt/flag_answer_steps.hpp"
#include "sync/entity_events.hpp"
#include "sync/op_builders.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::api::handlers {

namespace {

namespace q = db::queries;
namespace receipt = services::receipt;
using Kind = receipt::FlagAnswerOutcome::Kind;

constexpr const char* kTarget = "kestrune_lib::api::handlers::flag_actions::write";
constexpr Operation kPost{kTarget, "post_flag_action", "flag_actions::post"};
constexpr std::uint32_t kMsToTapMax = 86'400'000;
const std::string kAnswerEntity = "task_report";

// Plain objects, members in byte order, so the page can tell a changed view from an error.
Response conflict(Kind kind) {
    switch (kind) {
        case Kind::FlaggedChanged: return Response::json(409, R"({"flagged_changed":true,"stale":true})");
        case Kind::NothingToMove: return Response::json(409, R"({"nothing_to_move":true})");
        default: return Response::json(409, R"({"stale":true})");
    }
}

struct Answered {
    std::string project_id;
    Response response;
};

// Everything under the main lock: the receipt, the seat, the newest-receipt check, the answer and
// the refreshed view. A conflict comes back as the response with no project to notify.
ApiResult<Answered> answer_under_lock(Request& request, const std::string& receipt_id,
                                      const records::FlagActionBody& body, q::FlagActionKind action) {
    app::AppState& state = *request.state;
    auto guard = into_api(db::lock_db(state.db, kPost.label));
    if (!guard) return api_fail(std::move(guard.error()));
    db::Connection& connection = **guard;
    auto found = into_api(q::find_receipt(connection, receipt_id));
    if (!found) return api_fail(std::move(found.error()));
    if (!*found) return api_fail(ApiError::not_found(fmt::format("receipt {} not found", receipt_id)));
    const q::TicketReceipt& answered = **found;
    if (auto seat = into_api(sync::ensure_seat_can_write(connection, answered.project_id)); !seat) {
        return api_fail(std::move(seat.error()));
    }
    auto newest = into_api(q::latest_receipt_for_task(connection, answered.task_id));
    if (!newest) return api_fail(std::move(newest.error()));
    if (!*newest || (*newest)->id != answered.id) return Answered{{}, conflict(Kind::Stale)};
    auto task = into_api(q::get_task_row(connection, answered.task_id));
    if (!task) return api_fail(std::move(task.error()));

    if (!state.write_road || !state.task_comments) {
        return api_fail(ApiError::service_unavailable("flag answers are not available"));
    }
    receipt::FlagAnswerContext context;
    context.receipt = answered;
    context.task = std::move(*task);
    context.actor_detail = request_actor(request).actor_detail;
    context.now = util::time::now_rfc3339_millis();
    context.road = state.write_road.get();
    context.comments = state.task_comments.get();
    context.action = action;
    context.ms_to_tap = body.ms_to_tap;
    context.label_key = body.label_key;
    context.to_task_id = body.to_task_id;
    context.hash = body.hash;
    context.new_ticket_name = body.new_ticket_name;
    auto outcome = into_api(body.label_key ? receipt::answer_flag_item(connection, context)
                                           : receipt::answer_whole_ticket(connection, context));
    if (!outcome) return api_fail(std::move(outcome.error()));
    if (outcome->kind != Kind::Answered) return Answered{{}, conflict(outcome->kind)};

    auto view = into_api(load_flags_view(connection, answered.task_id));
    if (!view) return api_fail(std::move(view.error()));
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["created_task_id"] =
        outcome->created_task_id ? nlohmann::ordered_json(*outcome->created_task_id) : nlohmann::ordered_json(nullptr);
    answer["flags"] = records::task_flags_view_to_json(*view);
    return Answered{answered.project_id, Response::json(200, JsonBody::from(answer).text)};
}

ApiResult<Response> post_flag_action(Request& request) {
    const std::string receipt_id(*request.param("id"));
    request.span->record({"id", truncate_for_log(receipt_id)});
    request.span->record({"receipt_id", truncate_for_log(receipt_id)});
    if (request_actor(request).actor != "user") {
        return api_fail(ApiError::forbidden("only the user answers a flagged group"));
    }
    const auto& body = json_body<records::FlagActionBody>(request);
    const auto action = q::parse_flag_action_kind(body.action);
    if (!action) return api_fail(ApiError::bad_request("action must be one of keep, move_existing, move_new, send_back"));
    if (body.ms_to_tap && *body.ms_to_tap > kMsToTapMax) {
        return api_fail(ApiError::bad_request(fmt::format("ms_to_tap is at most {}", kMsToTapMax)));
    }
    auto answered = answer_under_lock(request, receipt_id, body, *action);
    if (!answered) return api_fail(std::move(answered.error()));
    if (!answered->project_id.empty() && request.state->entity_events) {
        request.state->entity_events->notify(answered->project_id, std::span<const std::string>(&kAnswerEntity, 1));
    }
    return std::move(answered->response);
}

}  // namespace

Endpoint post_flag_action_endpoint() {
    return handle_response(kPost, post_flag_action, with_json_body<records::FlagActionBody>());
}

}  // namespace kestrune::api::handlers

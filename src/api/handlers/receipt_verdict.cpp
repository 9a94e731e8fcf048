/*
 * Passes a verdict on a receipt to the board service together with who gave it, and answers with
 * the updated view. The verdict word and the note come from the body, while the actor is taken
 * from the request by `request_actor`. The handler itself checks neither the word nor the actor;
 * it passes on whatever error the service returns.
 */
#include "api/handlers/receipt_verdict.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/records/verdict_bodies.hpp"
#include "api/request_headers.hpp"
#include "app/app_state.hpp"
#include "api/request_log.hpp"
#include "logging/log.hpp"
#include "services/board/verdict.hpp"
#include "services/receipt/receipt_view.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr Operation kSetVerdict{"kestrune_lib::api::handlers::receipt_verdict", "set_verdict",
                                "receipt_verdict::set_verdict"};

}  // namespace

Endpoint set_verdict_endpoint() {
    FrameOptions options;
    options.span_params = {"id"};
    return handle_json(kSetVerdict, [](Request& request) -> ApiResult<JsonBody> {
        std::string id(*request.param("id"));
        request.span->record({"receipt_id", truncate_for_log(id)});
        const auto& body = json_body<records::VerdictBody>(request);
        const Actor actor = request_actor(request);
        // The id is moved away here, so recording it on the span has to come earlier.
        const services::board::VerdictRequest verdict{std::move(id), body.verdict, body.note, actor.actor,
                                                      actor.actor_detail};
        app::AppState& state = *request.state;
        // Tested before the service call, which dereferences the pointer; without task comments
        // the request ends here and no verdict is set.
        if (!state.task_comments) return api_fail(ApiError::service_unavailable("task comments are not available"));
        auto view = into_api(services::board::set_verdict(state.db, *state.task_comments, verdict));
        if (!view) return api_fail(std::move(view.error()));
        util::json::Writer writer;
        services::receipt::write_receipt_view(writer, *view);
        return JsonBody::from(std::move(writer));
    }, with_json_body<records::VerdictBody>(std::move(options)));
}

}  // namespace kestrune::api::handlers

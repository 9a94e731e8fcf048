/*
 * Sets a receipt aside through the board service and answers with the view that service returns.
 * The id from the path is recorded on the request's span before the service runs, so a refused
 * request still leaves its receipt id there.
 */
#include "api/handlers/receipt_dismiss.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/board/dismiss.hpp"
#include "services/receipt/receipt_view.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr Operation kDismiss{"kestrune_lib::api::handlers::receipt_dismiss", "dismiss_receipt",
                             "receipt_dismiss::dismiss_receipt"};

}  // namespace

Endpoint dismiss_receipt_endpoint() {
    FrameOptions options;
    options.span_params = {"id"};
    return handle_json(kDismiss, [](Request& request) -> ApiResult<JsonBody> {
        // The parameter is dereferenced without a test, so the route pattern has to name `id`.
        std::string id(*request.param("id"));
        request.span->record({"receipt_id", truncate_for_log(id)});
        auto view = into_api(services::board::dismiss_receipt(request.state->db, id));
        if (!view) return api_fail(std::move(view.error()));
        util::json::Writer writer;
        services::receipt::write_receipt_view(writer, *view);
        return JsonBody::from(std::move(writer));
    }, std::move(options));
}

}  // namespace kestrune::api::handlers

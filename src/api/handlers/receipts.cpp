/*
 * Builds a task's receipt on demand and lists the receipts of a task, both written with the same
 * view writer. The build goes to the blocking pool and the request's thread waits for it; the list
 * is read directly on the calling thread. Either way the result is complete before the JSON is
 * begun, so a failed call never leaves half an answer.
 */
#include "api/handlers/receipts.hpp"

#include <fmt/format.h>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "logging/log.hpp"
#include "services/receipt/view_load.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace receipt = services::receipt;

constexpr const char* kTarget = "kestrune_lib::api::handlers::receipt";
constexpr Operation kBuild{kTarget, "build_receipt", "receipt::build_receipt"};
constexpr Operation kList{kTarget, "list_task_receipts", "receipt::list_task_receipts"};

// Reads the id and records it on the span in one step, so both routes log it before any work that
// may fail. The route pattern has to name `task_id`, as the parameter is dereferenced untested.
std::string task_id_of(Request& request) {
    std::string id(*request.param("task_id"));
    request.span->record({"task_id", truncate_for_log(id)});
    return id;
}

ApiResult<receipt::BuiltReceiptView> build_on_blocking_pool(app::AppState& state, const std::string& task_id) {
    if (!state.receipts || !state.blocking_pool) {
        return api_fail(ApiError::service_unavailable("the receipt build is not available"));
    }
    // The task holds its own copies of `state.receipts` and the id instead of a reference to
    // `state`.
    auto future = state.blocking_pool->spawn(
        [context = state.receipts, task_id] { return receipt::build_receipt_view(*context, task_id); });
    // An exception out of `get()` would otherwise leave the handler; here it becomes an internal
    // error with the exception's text.
    try {
        return into_api(future.get());
    } catch (const std::exception& failure) {
        return api_fail(ApiError::internal(fmt::format("receipt build task failed: {}", failure.what())));
    }
}

}  // namespace

Endpoint build_receipt_endpoint() {
    return handle_json(kBuild, [](Request& request) -> ApiResult<JsonBody> {
        const std::string task_id = task_id_of(request);
        auto built = build_on_blocking_pool(*request.state, task_id);
        if (!built) return api_fail(std::move(built.error()));
        util::json::Writer writer;
        writer.begin_object();
        writer.key("receipt");
        receipt::write_receipt_view(writer, built->receipt);
        // `filed` stands beside the view, {"receipt": {…}, "filed": …}, so the view keeps the same
        // form as in the list route.
        writer.member("filed", built->filed);
        writer.end_object();
        return JsonBody::from(std::move(writer));
    });
}

Endpoint list_task_receipts_endpoint() {
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        const std::string task_id = task_id_of(request);
        auto views = into_api(receipt::list_task_receipt_views(*request.state->db, task_id));
        if (!views) return api_fail(std::move(views.error()));
        util::json::Writer writer;
        writer.begin_object();
        writer.key("receipts");
        writer.begin_array();
        for (const auto& view : *views) receipt::write_receipt_view(writer, view);
        writer.end_array();
        writer.end_object();
        return JsonBody::from(std::move(writer));
    });
}

}  // namespace kestrune::api::handlers

/*
 * Runs one project's receipt export as a task on the shared blocking pool and answers with the
 * path and count it reports. The request's thread hands the work over, waits for the result and
 * only then writes JSON. Failures come back in two ways, as an error value from the export or as
 * an exception out of the future, and both end as an API error.
 */
#include "api/handlers/receipt_export.hpp"

#include <fmt/format.h>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/receipt_export_queries.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "core/blocking_pool.hpp"
#include "services/board/export_now.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace board = services::board;

constexpr Operation kExportReceipts{"kestrune_lib::api::handlers::receipt_export", "export_receipts",
                                    "receipt_export::export_receipts"};

// Chooses the status by the kind of failure: a wrapped AppError keeps its own mapping, an
// UnsafePath is forbidden (403), and whatever else the variant holds becomes a conflict (409). A
// new alternative therefore falls into 409 unless it gets a branch here.
ApiError export_error_to_api(const board::ReceiptExportError& error) {
    if (const auto* app = std::get_if<AppError>(&error.value)) return api_error_from_app_error(*app);
    if (std::holds_alternative<board::ReceiptExportError::UnsafePath>(error.value)) {
        return ApiError::forbidden(error.display());
    }
    return ApiError::conflict(error.display());
}

ApiResult<board::ExportWritten> on_blocking_pool(app::AppState& state, const std::string& project_id,
                                                 bool include_packets) {
    if (!state.blocking_pool || !state.db) {
        return api_fail(ApiError::service_unavailable("the receipt export is not available"));
    }
    // `state` is captured by reference, which holds because this function waits on the future
    // before it returns; the project id is copied into the task.
    auto future = state.blocking_pool->spawn([&state, project_id, include_packets] {
        const board::ExportStores stores{state.db, state.registry, state.app_data_dir};
        return board::export_now(stores, project_id, board::ExportClock::now(), include_packets);
    });
    try {
        auto written = future.get();
        if (!written) return api_fail(export_error_to_api(written.error()));
        return std::move(*written);
    } catch (const std::exception& failure) {
        return api_fail(ApiError::internal(fmt::format("receipt export task failed: {}", failure.what())));
    }
}

}  // namespace

Endpoint export_receipts_endpoint() {
    return handle_json(kExportReceipts, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::ReceiptExportQuery>(request);
        request.span->record({"project_id", truncate_for_log(query.project_id)});
        request.span->record({"include_packets", query.include_packets ? "true" : "false"});
        auto written = on_blocking_pool(*request.state, query.project_id, query.include_packets);
        if (!written) return api_fail(std::move(written.error()));
        util::json::Writer writer;
        writer.begin_object();
        writer.member("path", written->path);
        writer.member("count", written->count);
        writer.end_object();
        return JsonBody::from(std::move(writer));
    }, with_query<records::ReceiptExportQuery>());
}

}  // namespace kestrune::api::handlers

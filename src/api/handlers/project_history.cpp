#include "api/handlers/project_history.hpp"

#include <exception>

#include <fmt/format.h>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/history_queries.hpp"
#include "api/records/history_responses.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "logging/log.hpp"
#include "services/history/project_history_page.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr Operation kGetHistory{"kestrune_lib::api::handlers::project_history", "get_project_history",
                                "project_history::get_project_history"};
constexpr std::string_view kInvalidCursor = "invalid history cursor";

Result<void> require_project(db::DbMutex& main_db, const std::string& project_id) {
    auto conn = db::lock_db(main_db, kGetHistory.label);
    if (!conn) return fail(std::move(conn.error()));
    auto exists = db::queries::project_exists(**conn, project_id);
    if (!exists) return fail(std::move(exists.error()));
    if (!*exists) return fail(AppError::not_found(fmt::format("project not found: {}", project_id)));
    return {};
}

// The job owns no part of the state: the request waits for it, which keeps the state alive.
Result<services::history::HistoryPage> history_job(db::DbMutex& main_db, services::history::VersionDb& version_db,
                                                   const services::history::PageRequest& page) {
    if (auto known = require_project(main_db, page.project_id); !known) return fail(std::move(known.error()));
    if (auto stamped = services::history::stamp_missing_projects(main_db, version_db); !stamped) {
        return fail(std::move(stamped.error()));
    }
    return services::history::build_history_page(main_db, version_db, page);
}

ApiResult<services::history::HistoryPage> run_on_blocking_pool(app::AppState& state,
                                                               const services::history::PageRequest& page) {
    if (!state.db || !state.version_db || !state.blocking_pool) {
        return api_fail(ApiError::service_unavailable("the project history databases are not open"));
    }
    auto future = state.blocking_pool->spawn(
        [&main_db = *state.db, &version_db = *state.version_db, &page] { return history_job(main_db, version_db, page); });
    try {
        return into_api(future.get());
    } catch (const std::exception& failure) {
        return api_fail(ApiError::internal(fmt::format("history task failed: {}", failure.what())));
    }
}

}  // namespace

Endpoint project_history_endpoint() {
    FrameOptions options = with_query<records::HistoryQuery>();
    options.span_params = {"project_id"};
    return handle_json(kGetHistory, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::HistoryQuery>(request);
        request.span->record({"params", truncate_for_log(query_debug_form(query))});
        services::history::PageRequest page;
        page.project_id = std::string(request.param("project_id").value_or(""));
        page.page_size = services::history::effective_page_size(query.limit);
        page.include_scans = query.include_scans.value_or(true);
        if (query.cursor && !query.cursor->empty()) {
            page.cursor = services::history::decode_history_cursor(*query.cursor);
            if (!page.cursor) return api_fail(ApiError::bad_request(std::string(kInvalidCursor)));
        }
        auto answer = run_on_blocking_pool(*request.state, page);
        if (!answer) return api_fail(std::move(answer.error()));
        return JsonBody::raw(records::history_page_json(*answer));
    }, std::move(options));
}

}  // namespace kestrune::api::handlers

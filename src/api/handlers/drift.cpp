/*
 * Answers the drift routes: running a check, replacing a baseline, listing reports and
 * acknowledging one. Checks and baselines run on the blocking pool while the handler waits for
 * their result; listing and acknowledging call the drift service straight on the main database.
 * Handlers test the pool or database before dereferencing it and answer service_unavailable when
 * it is missing. The MCP variants compare the project named by the client with the token's scope
 * first, then share check_answer and list_answer with the internal routes.
 */
#include "api/handlers/drift.hpp"

#include <exception>

#include <fmt/format.h>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/drift_bodies.hpp"
#include "api/records/drift_queries.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "logging/log.hpp"
#include "services/drift/drift_check.hpp"
#include "services/drift/drift_record_json.hpp"
#include "services/drift/drift_requests.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace drift = services::drift;

constexpr const char* kTarget = "kestrune_lib::api::handlers::drift";
constexpr Operation kCheck{kTarget, "run_drift_check_handler", "drift::run_drift_check_handler"};
constexpr Operation kCheckMcp{kTarget, "run_drift_check_mcp", "drift::run_drift_check_mcp"};
constexpr Operation kBaseline{kTarget, "set_baseline_handler", "drift::set_baseline_handler"};
constexpr Operation kList{kTarget, "list_reports_handler", "drift::list_reports_handler"};
constexpr Operation kListMcp{kTarget, "list_reports_mcp", "drift::list_reports_mcp"};
constexpr Operation kAcknowledge{kTarget, "acknowledge_report_handler", "drift::acknowledge_report_handler"};
constexpr std::string_view kTokenProjectMismatch = "project token does not match requested project";

// Builds the span text for a body with one interesting member. The doubled braces are fmt's escape
// for literal ones, so "SetBaselineRequest" and "project_id" give SetBaselineRequest { project_id:
// … }, with query_debug's form of the value at the end.
std::string request_debug(std::string_view record, std::string_view member, const std::string& value) {
    return fmt::format("{} {{ {}: {} }}", record, member, query_debug(value));
}

// `source` is what distinguishes a check started by the page from one started by an agent; the
// route fixes it, and the client has no say in it.
ApiResult<JsonBody> check_answer(Request& request, const std::string& project_id, drift::DriftSource source) {
    app::AppState& state = *request.state;
    // The pool is dereferenced on the next line, so it has to be tested here. The database is
    // passed on as a handle and not dereferenced in this function.
    if (!state.blocking_pool) return api_fail(ApiError::service_unavailable("drift checks are not available"));
    auto report = into_api(drift::run_drift_check_blocking(state.db, *state.blocking_pool, project_id, source));
    if (!report) return api_fail(std::move(report.error()));
    return JsonBody::raw(drift::serialize_drift_report(*report));
}

ApiResult<JsonBody> list_answer(Request& request, const Operation& operation, const std::string& project_id,
                                std::optional<std::uint32_t> limit) {
    if (!request.state->db) return api_fail(ApiError::service_unavailable("the main database is not open"));
    auto reports = into_api(drift::list_project_drift_reports(*request.state->db, operation.label, project_id,
                                                              limit.value_or(records::kDefaultDriftReportLimit)));
    if (!reports) return api_fail(std::move(reports.error()));
    return JsonBody::raw(drift::serialize_drift_reports(*reports));
}

}  // namespace

Endpoint run_drift_check_endpoint() {
    return handle_json(kCheck, [](Request& request) -> ApiResult<JsonBody> {
        const auto& body = json_body<records::DriftCheckRequest>(request);
        request.span->record({"req", truncate_for_log(request_debug("DriftCheckRequest", "project_id", body.project_id))});
        return check_answer(request, body.project_id, drift::DriftSource::User);
    }, with_json_body<records::DriftCheckRequest>());
}

Endpoint run_drift_check_mcp_endpoint() {
    return handle_json(kCheckMcp, [](Request& request) -> ApiResult<JsonBody> {
        const auto& body = json_body<records::DriftCheckRequest>(request);
        const std::string& scope = project_scope(request).project_id;
        // Both ids are recorded before they are compared, so a refused request leaves the
        // requested project and the token's project side by side in the span.
        request.span->record({"req", truncate_for_log(request_debug("DriftCheckRequest", "project_id", body.project_id))});
        request.span->record({"project_id", truncate_for_log(scope)});
        // Must stay ahead of check_answer, which reads the project folder and stores a report.
        if (body.project_id != scope) return api_fail(ApiError::forbidden(std::string(kTokenProjectMismatch)));
        return check_answer(request, body.project_id, drift::DriftSource::Agent);
    }, with_json_body<records::DriftCheckRequest>(with_project_scope()));
}

Endpoint set_drift_baseline_endpoint() {
    return handle_json(kBaseline, [](Request& request) -> ApiResult<JsonBody> {
        const auto& body = json_body<records::SetBaselineRequest>(request);
        request.span->record({"req", truncate_for_log(request_debug("SetBaselineRequest", "project_id", body.project_id))});
        app::AppState& state = *request.state;
        // Both are tested before the task is spawned: inside it the database is dereferenced on a
        // pool thread, where a null handle would not surface as an exception the handler could
        // catch.
        if (!state.db || !state.blocking_pool) {
            return api_fail(ApiError::service_unavailable("drift baselines are not available"));
        }
        // The task holds its own handle on the database: an abandoned request still replaces.
        auto task = state.blocking_pool->spawn([db = state.db, project_id = body.project_id] {
            // project_id is captured by copy because the request's body may be gone while the task
            // still runs. kBaseline has static storage, so it needs no capture.
            return drift::set_drift_baseline(*db, kBaseline.label, project_id);
        });
        // Called on the spot to fold two kinds of failure into one Result: an error the service
        // returned and an exception the task threw then both go through into_api below.
        Result<std::size_t> files = [&]() -> Result<std::size_t> {
            try {
                return task.get();
            } catch (const std::exception& failure) {
                // A task that throws std::runtime_error("disk gone") ends as an internal error
                // reading "baseline task panicked: disk gone".
                return fail(AppError::internal(fmt::format("baseline task panicked: {}", failure.what())));
            } catch (...) {
                // Catches thrown values that do not derive from std::exception and so have no
                // what() to quote; without it they would leave the lambda as exceptions.
                return fail(AppError::internal("baseline task panicked: unknown failure"));
            }
        }();
        auto counted = into_api(std::move(files));
        if (!counted) return api_fail(std::move(counted.error()));
        util::json::Writer writer;
        // The cast settles on one integer type for the writer whatever size_t is on the platform.
        // A baseline of 3 files answers {"files":3}.
        writer.begin_object().member("files", static_cast<std::uint64_t>(*counted)).end_object();
        return JsonBody::from(std::move(writer));
    }, with_json_body<records::SetBaselineRequest>());
}

Endpoint list_drift_reports_endpoint() {
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::ListReportsQuery>(request);
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        return list_answer(request, kList, query.project_id, query.limit);
    }, with_query<records::ListReportsQuery>());
}

Endpoint list_drift_reports_mcp_endpoint() {
    return handle_json(kListMcp, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::ListReportsMcpQuery>(request);
        const std::string& scope = project_scope(request).project_id;
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        request.span->record({"project_id", truncate_for_log(scope)});
        // The project is optional here, unlike on the internal route. With scope "a", a query
        // naming none or "a" goes on, and one naming "b" is refused.
        if (query.project_id && *query.project_id != scope) {
            return api_fail(ApiError::forbidden(std::string(kTokenProjectMismatch)));
        }
        // Passes the scope and not the query's project, which may be absent.
        return list_answer(request, kListMcp, scope, query.limit);
    }, with_query<records::ListReportsMcpQuery>(with_project_scope()));
}

Endpoint acknowledge_drift_report_endpoint() {
    return handle_response(kAcknowledge, [](Request& request) -> ApiResult<Response> {
        const auto& body = json_body<records::AcknowledgeReportRequest>(request);
        request.span->record({"req", truncate_for_log(request_debug("AcknowledgeReportRequest", "id", body.id))});
        // The service call below takes the database by dereference, so a closed one must be
        // answered first.
        if (!request.state->db) return api_fail(ApiError::service_unavailable("the main database is not open"));
        auto acknowledged =
            into_api(drift::acknowledge_project_drift_report(*request.state->db, kAcknowledge.label, body.id));
        if (!acknowledged) return api_fail(std::move(acknowledged.error()));
        // A 204 carries no body: a body here would be read as the start of the next answer.
        return Response::empty(204);
    }, with_json_body<records::AcknowledgeReportRequest>());
}

}  // namespace kestrune::api::handlers

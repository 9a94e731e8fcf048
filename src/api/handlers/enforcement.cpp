#include "api/handlers/enforcement.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/coverage_queries.hpp"
#include "api/records/coverage_responses.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/enforcement/coverage.hpp"

namespace kestrune::api::handlers {

namespace {
constexpr Operation kCoverage{"kestrune_lib::api::handlers::enforcement", "get_coverage_handler",
                              "enforcement::get_coverage_handler"};
constexpr Operation kCoverageMcp{"kestrune_lib::api::handlers::enforcement", "get_coverage_mcp",
                                 "enforcement::get_coverage_mcp"};
constexpr std::string_view kTokenProjectMismatch = "project token does not match requested project";

ApiResult<JsonBody> coverage_answer(const Request& request, const Operation& operation, const std::string& project_id) {
    auto coverage = into_api(services::enforcement::enforcement_coverage(request.state->db, operation.label, project_id));
    if (!coverage) return api_fail(std::move(coverage.error()));
    return JsonBody::raw(records::to_json(records::EnforcementCoverage{*coverage}));
}
}  // namespace

Endpoint coverage_endpoint() {
    return handle_json(kCoverage, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::CoverageQuery>(request);
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        return coverage_answer(request, kCoverage, query.project_id);
    }, with_query<records::CoverageQuery>());
}

Endpoint coverage_mcp_endpoint() {
    return handle_json(kCoverageMcp, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::CoverageMcpQuery>(request);
        const std::string& scope = project_scope(request).project_id;
        request.span->record({"project_id", scope});
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        // A token opens its own project only; the check needs no database.
        if (query.project_id && *query.project_id != scope) {
            return api_fail(ApiError::forbidden(std::string(kTokenProjectMismatch)));
        }
        return coverage_answer(request, kCoverageMcp, scope);
    }, with_query<records::CoverageMcpQuery>(with_project_scope()));
}

}  // namespace kestrune::api::handlers

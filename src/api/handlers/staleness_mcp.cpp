/*
 * Works out how stale the index of the token's project is and answers the figures with a warning
 * derived from them. A project named in the query must match the token's before the database is
 * touched. The main lock is held only while the figures are computed.
 */
#include "api/handlers/staleness_mcp.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/context_responses.hpp"
#include "api/records/search_queries.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "db/queries/index_staleness.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace queries = db::queries;

constexpr Operation kStaleness{"kestrune_lib::api::handlers::staleness_mcp", "get_staleness_mcp",
                               "staleness_mcp::get_staleness_mcp"};
constexpr std::string_view kScopeTokenMismatch = "project token does not match requested project";

JsonBody staleness_json(const queries::IndexStaleness& staleness) {
    util::json::Writer writer;
    records::write_json_with_warning(writer, staleness, queries::stale_map_warning(staleness));
    return JsonBody::from(std::move(writer));
}

}  // namespace

Endpoint get_staleness_mcp_endpoint() {
    return handle_json(kStaleness, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::StalenessMcpQuery>(request);
        const std::string& project_id = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(project_id)});
        // Compared only when given: with a token for p1, no `project_id` passes, p1 passes and p2
        // is forbidden.
        if (query.project_id && *query.project_id != project_id) {
            return api_fail(ApiError::forbidden(std::string(kScopeTokenMismatch)));
        }
        // The lambda exists for its scope: the guard inside is destroyed on return, so the lock is
        // released before the JSON is written. It also brings a failed lock and a failed
        // computation out as one result, mapped once below.
        auto staleness = [&]() -> Result<queries::IndexStaleness> {
            auto connection = db::lock_db(request.state->db, kStaleness.label);
            if (!connection) return fail(connection.error());
            // The current time is read after the lock is obtained, so a wait for the lock does not
            // make the age come out too small.
            return queries::compute_index_staleness(**connection, project_id, std::chrono::system_clock::now());
        }();
        auto computed = into_api(std::move(staleness));
        if (!computed) return api_fail(std::move(computed.error()));
        return staleness_json(*computed);
    }, with_query<records::StalenessMcpQuery>(with_project_scope()));
}

}  // namespace kestrune::api::handlers

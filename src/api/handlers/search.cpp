/*
 * Answers full-text searches over the plan. The internal route searches either one named project
 * or the projects open to the request, and the MCP route searches the project of its scope. Both
 * record the query and refuse an empty `q` before the main database's lock is taken. They then
 * hand a query to one helper, which holds the lock, runs it and writes the hits as JSON.
 */
#include "api/handlers/search.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/project_access.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/search_queries.hpp"
#include "api/records/search_responses.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "db/queries/spec_search.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace queries = db::queries;

constexpr const char* kTarget = "kestrune_lib::api::handlers::search";
constexpr Operation kSearch{kTarget, "search_specs", "search::search_specs"};
constexpr Operation kSearchMcp{kTarget, "search_specs_mcp", "search::search_specs_mcp"};

constexpr std::string_view kQRequired = "query parameter 'q' is required";
constexpr std::string_view kProjectIdEmpty = "query parameter 'project_id' must not be empty";

JsonBody search_hits_json(const std::vector<queries::SearchHit>& hits) {
    util::json::Writer writer;
    records::write_json(writer, hits);
    return JsonBody::from(std::move(writer));
}

// Runs one search while the main database's lock is held under the operation's label.
template <typename Search>
ApiResult<JsonBody> locked_search(const Request& request, const Operation& operation, Search&& search) {
    // The guard lives to the end of the function, so the lock is held through the search and while
    // the hits are written. `**connection` opens first the result, then the guard. A lock that
    // cannot be taken is answered without calling `search`.
    auto connection = into_api(db::lock_db(request.state->db, operation.label));
    if (!connection) return api_fail(std::move(connection.error()));
    auto hits = into_api(search(**connection));
    if (!hits) return api_fail(std::move(hits.error()));
    return search_hits_json(*hits);
}

}  // namespace

Endpoint search_specs_endpoint() {
    return handle_json(kSearch, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::SearchQuery>(request);
        // Recorded ahead of the checks, so a refused query shows up in the span as well.
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        if (query.q.empty()) return api_fail(ApiError::bad_request(std::string(kQRequired)));
        // Absent and empty are different here: no `project_id` means a search across the open
        // projects, and an empty one is refused so that it is not mistaken for that wider search.
        if (query.project_id && query.project_id->empty()) {
            return api_fail(ApiError::bad_request(std::string(kProjectIdEmpty)));
        }
        if (query.project_id) {
            // The last argument is `false` here and `true` in the MCP route; `true` keeps the hits
            // to active context nodes.
            return locked_search(request, kSearch, [&](db::Connection& connection) {
                return queries::search_project_specs(connection, *query.project_id, query.q, false);
            });
        }
        // Naming no project, the request passed the route's ownership check: the hits are limited
        // to the projects open to its account here, before the main lock is taken.
        auto open = open_projects(*request.state, request.http.headers);
        if (!open) return api_fail(std::move(open.error()));
        // `open` and `query` are captured by reference, which holds because `locked_search` calls
        // the lambda before it returns. A helper that put the search off would need copies.
        return locked_search(request, kSearch, [&](db::Connection& connection) {
            return queries::search_open_projects_specs(connection, query.q, *open);
        });
    }, with_query<records::SearchQuery>());
}

Endpoint search_specs_mcp_endpoint() {
    return handle_json(kSearchMcp, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::SearchQuery>(request);
        // The scope alone picks the project. A `project_id` in the query does not change the
        // search, and an empty one is no error here as it is in the internal route.
        const std::string& project_id = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(project_id)});
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        if (query.q.empty()) return api_fail(ApiError::bad_request(std::string(kQRequired)));
        return locked_search(request, kSearchMcp, [&](db::Connection& connection) {
            return queries::search_project_specs(connection, project_id, query.q, true);
        });
    }, with_query<records::SearchQuery>(with_project_scope()));
}

}  // namespace kestrune::api::handlers

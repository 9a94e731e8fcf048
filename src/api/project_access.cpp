/*
 * Bridges the API to the project access service: it takes the account from the request headers,
 * passes it on with the database and registry, and turns the service's result into an API result.
 */
#include "api/project_access.hpp"

#include "api/errors_from.hpp"
#include "api/request_headers.hpp"
#include "app/app_state.hpp"

namespace kestrune::api {

ApiResult<void> check_projects_access(const app::AppState& state,
                                      const std::vector<services::projects::ProjectReference>& references,
                                      const net::HttpHeaders& headers) {
    // This comes before the database test, so a request that names no project passes even while
    // the main database is closed.
    if (references.empty()) return {};
    if (!state.db) return api_fail(ApiError::internal("the main database is not open"));
    return into_api(services::projects::check_referenced_projects_access(
        *state.db, state.project_access_reader.get(), state.registry, references, account_from_headers(headers)));
}

ApiResult<std::vector<std::string>> open_projects(const app::AppState& state, const net::HttpHeaders& headers) {
    if (!state.db) return api_fail(ApiError::internal("the main database is not open"));
    return into_api(services::projects::open_project_ids(*state.db, state.registry, account_from_headers(headers)));
}

}  // namespace kestrune::api

#include "api/project_access.hpp"

#include "api/errors_from.hpp"
#include "api/request_headers.hpp"
#include "app/app_state.hpp"
#include "services/projects/project_access.hpp"

namespace kestrune::api {

ApiResult<void> check_project_access(app::AppState& state, const std::string& project_id,
                                     const net::HttpHeaders& headers) {
    if (!state.db) return api_fail(ApiError::internal("the main database is not open"));
    return into_api(services::projects::check_project_access(*state.db, state.registry, project_id,
                                                             account_from_headers(headers)));
}

}  // namespace kestrune::api

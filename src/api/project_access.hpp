// The ownership check every handler that names one project runs before touching it: the project
// must be open to the account signed in on this machine; an X-Kestrune-Account header can only
// narrow that (services/projects/project_access.hpp holds the rule).
//
// 403 FORBIDDEN "Access denied to this project"; 500 when the registry cannot answer. An unknown
// project passes, so the handler's own read answers 404. Run it before taking the main lock.
#pragma once

#include <string>

#include "api/api_error.hpp"
#include "api/request.hpp"

namespace kestrune::app {
struct AppState;
}

namespace kestrune::api {

ApiResult<void> check_project_access(app::AppState& state, const std::string& project_id,
                                     const net::HttpHeaders& headers);

}  // namespace kestrune::api

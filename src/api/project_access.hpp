// The ownership check at the API edge: the projects a request names must be open to the account
// signed in on this machine; an X-Kestrune-Account header can only narrow that
// (services/projects/project_access.hpp holds the rule). The route layer of
// api/project_ownership.hpp is the one caller of the check, so no handler checks for itself; a
// read over every project asks for the open ones instead, since its request names none.
//
// 403 FORBIDDEN "Access denied to this project"; 500 when the registry or the main database
// cannot answer. A reference to no project or to no row passes, so the route's own read answers
// 404. Run it before taking the main lock.
#pragma once

#include <string>
#include <vector>

#include "api/api_error.hpp"
#include "api/request.hpp"
#include "services/projects/project_access.hpp"

namespace kestrune::app {
struct AppState;
}

namespace kestrune::api {

ApiResult<void> check_projects_access(const app::AppState& state,
                                      const std::vector<services::projects::ProjectReference>& references,
                                      const net::HttpHeaders& headers);

// The projects open to the request's account, ordered by id; 500 as the check. Run it before
// taking the main lock.
ApiResult<std::vector<std::string>> open_projects(const app::AppState& state, const net::HttpHeaders& headers);

}  // namespace kestrune::api

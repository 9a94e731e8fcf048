/*
 * Describes three access-request routes as data: each hands its operation, HTTP method and path
 * template to the shared proxy endpoint, which builds the handler.
 */
#include "api/handlers/sync_access_requests.hpp"

#include "api/handlers/sync_org_admin.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr const char* kModule = "kestrune_lib::api::handlers::sync_share::sync_org_admin::sync_access_requests";

constexpr Operation kGetRequests{kModule, "get_access_requests", "sync_access_requests::get_access_requests"};
constexpr Operation kRequestAccess{kModule, "request_project_access", "sync_access_requests::request_project_access"};
constexpr Operation kDecide{kModule, "decide_project_access_request",
                            "sync_access_requests::decide_project_access_request"};

// In each template the first slot stands before "/v1" and takes the base address; the ids fill the
// later ones.
constexpr std::string_view kOrgRequests = "{}/v1/orgs/{}/access-requests";
constexpr std::string_view kProjectRequests = "{}/v1/projects/{}/access-requests";
constexpr std::string_view kDecision = "{}/v1/projects/{}/access-requests/{}/decision";

}  // namespace

Endpoint get_access_requests_endpoint() { return proxied_endpoint({kGetRequests, "GET", kOrgRequests, true}); }

Endpoint request_project_access_endpoint() {
    return proxied_endpoint({kRequestAccess, "POST", kProjectRequests, false, {"pid"}, true});
}

Endpoint decide_project_access_request_endpoint() {
    // The names follow the order of the template's id slots: `pid` p1 and `user_id` u2 give
    // /v1/projects/p1/access-requests/u2/decision, so swapping them would address the wrong
    // record.
    return proxied_endpoint({kDecide, "POST", kDecision, false, {"pid", "user_id"}, true});
}

}  // namespace kestrune::api::handlers

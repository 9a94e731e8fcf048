#include "api/handlers/sync_org_grants.hpp"

#include "api/handlers/sync_org_admin.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr const char* kModule = "kestrune_lib::api::handlers::sync_share::sync_org_admin::sync_org_grants";

constexpr Operation kGetGrants{kModule, "get_project_grants", "sync_org_grants::get_project_grants"};
constexpr Operation kPutGrant{kModule, "put_project_grant", "sync_org_grants::put_project_grant"};
constexpr Operation kDeleteGrant{kModule, "delete_project_grant", "sync_org_grants::delete_project_grant"};

constexpr std::string_view kGrants = "{}/v1/projects/{}/grants";
constexpr std::string_view kGrant = "{}/v1/projects/{}/grants/{}/{}";

}  // namespace

Endpoint get_project_grants_endpoint() { return proxied_endpoint({kGetGrants, "GET", kGrants, false, {"cloud_pid"}}); }

Endpoint put_project_grant_endpoint() {
    return proxied_endpoint({kPutGrant, "PUT", kGrants, false, {"cloud_pid"}, true});
}

Endpoint delete_project_grant_endpoint() {
    return proxied_endpoint({kDeleteGrant, "DELETE", kGrant, false, {"cloud_pid", "kind", "gid"}});
}

}  // namespace kestrune::api::handlers

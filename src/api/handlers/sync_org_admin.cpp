#include "api/handlers/sync_org_admin.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "api/body_reader.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/proxy_auth.hpp"
#include "app/app_state.hpp"
#include "net/http_client.hpp"
#include "services/gateway/request_table.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace gw = services::gateway;

constexpr const char* kModule = "kestrune_lib::api::handlers::sync_share::sync_org_admin";

constexpr Operation kGetTeams{kModule, "get_org_teams", "sync_org_admin::get_org_teams"};
constexpr Operation kCreateTeam{kModule, "create_org_team", "sync_org_admin::create_org_team"};
constexpr Operation kDeleteTeam{kModule, "delete_org_team", "sync_org_admin::delete_org_team"};
constexpr Operation kRenameTeam{kModule, "rename_org_team", "sync_org_admin::rename_org_team"};
constexpr Operation kGetMembers{kModule, "get_org_members", "sync_org_admin::get_org_members"};
constexpr Operation kAddTeamMember{kModule, "add_org_team_member", "sync_org_admin::add_org_team_member"};
constexpr Operation kRemoveTeamMember{kModule, "remove_org_team_member", "sync_org_admin::remove_org_team_member"};

constexpr std::string_view kTeams = "{}/v1/orgs/{}/teams";
constexpr std::string_view kTeam = "{}/v1/orgs/{}/teams/{}";
constexpr std::string_view kTeamMembers = "{}/v1/orgs/{}/teams/{}/members";
constexpr std::string_view kTeamMember = "{}/v1/orgs/{}/teams/{}/members/{}";
constexpr std::string_view kMembers = "{}/v1/orgs/{}/members";

ApiResult<Response> run_proxied(const ProxiedRoute& route, Request& request) {
    auto context = proxy_context(request.state->registry.get(), request.http.headers);
    if (!context) return api_fail(std::move(context.error()));

    std::vector<std::string> values;
    if (route.org_in_path) values.push_back(context->org_id);
    for (const auto& name : route.params) values.emplace_back(request.param(name).value_or(""));
    auto url = gw::gateway_url_of(route.url_template, context->gateway_url, values);
    if (!url) return api_fail(ApiError::bad_request(std::move(url.error())));

    std::optional<std::string> body;
    if (route.forwards_body) body = util::json::write(json_value_body(request));
    auto answer = proxied_gateway_call(*request.state, *context,
                                       [method = route.gateway_method, url = std::move(*url), body](std::string_view token) {
                                           return gw::bearer_request(method, url, token, body);
                                       });
    if (!answer) return api_fail(std::move(answer.error()));
    return proxied_answer(*answer);
}

}  // namespace

Endpoint proxied_endpoint(ProxiedRoute route) {
    FrameOptions options;
    options.span_params = route.params;
    options.quote_span_params = true;
    if (route.forwards_body) options = with_json_value_body(std::move(options));
    const Operation operation = route.operation;
    return handle_response(operation, [route = std::move(route)](Request& request) { return run_proxied(route, request); },
                           std::move(options));
}

Endpoint get_org_teams_endpoint() { return proxied_endpoint({kGetTeams, "GET", kTeams, true}); }

Endpoint create_org_team_endpoint() { return proxied_endpoint({kCreateTeam, "POST", kTeams, true, {}, true}); }

Endpoint delete_org_team_endpoint() { return proxied_endpoint({kDeleteTeam, "DELETE", kTeam, true, {"tid"}}); }

Endpoint rename_org_team_endpoint() { return proxied_endpoint({kRenameTeam, "PATCH", kTeam, true, {"tid"}, true}); }

Endpoint get_org_members_endpoint() { return proxied_endpoint({kGetMembers, "GET", kMembers, true}); }

Endpoint add_org_team_member_endpoint() {
    return proxied_endpoint({kAddTeamMember, "POST", kTeamMembers, true, {"tid"}, true});
}

Endpoint remove_org_team_member_endpoint() {
    return proxied_endpoint({kRemoveTeamMember, "DELETE", kTeamMember, true, {"tid", "uid"}});
}

}  // namespace kestrune::api::handlers

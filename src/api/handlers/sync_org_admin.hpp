// The organisation's teams, team members and member list, kept at the gateway and administered
// through it, and the frame every proxied organisation route is built on.
//
// Each route is one proxied call (proxy_auth.hpp) of one gateway request, answered with the
// gateway's status and JSON. The path values the route received, decoded, and for the
// organisation's own paths the active organisation's id, each fill exactly one segment of the
// gateway path; a value that cannot be one ("." or "..") is 400 VALIDATION_ERROR and nothing is
// sent. A body, when the route takes one, is any well-formed JSON value and goes on written out
// again compactly with its object members in key order; the local side gives it no meaning.
//
//   GET    /orgs/teams                     → GET    {gw}/v1/orgs/{org}/teams
//   POST   /orgs/teams                     → POST   {gw}/v1/orgs/{org}/teams                    (body)
//   DELETE /orgs/teams/:tid                → DELETE {gw}/v1/orgs/{org}/teams/{tid}
//   PATCH  /orgs/teams/:tid                → PATCH  {gw}/v1/orgs/{org}/teams/{tid}              (body)
//   GET    /orgs/members                   → GET    {gw}/v1/orgs/{org}/members
//   POST   /orgs/teams/:tid/members        → POST   {gw}/v1/orgs/{org}/teams/{tid}/members      (body)
//   DELETE /orgs/teams/:tid/members/:uid   → DELETE {gw}/v1/orgs/{org}/teams/{tid}/members/{uid}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/router.hpp"

namespace kestrune::api::handlers {

// One proxied organisation route.
struct ProxiedRoute {
    Operation operation;
    std::string_view gateway_method;
    // The gateway address for the first "{}", then one value per further "{}".
    std::string_view url_template;
    bool org_in_path = false;           // the active organisation's id is the first value
    std::vector<std::string> params{};  // then these path values of the route; the span records them
    bool forwards_body = false;         // the route reads a JSON body and sends it on
};

Endpoint proxied_endpoint(ProxiedRoute route);

Endpoint get_org_teams_endpoint();
Endpoint create_org_team_endpoint();
Endpoint delete_org_team_endpoint();
Endpoint rename_org_team_endpoint();
Endpoint get_org_members_endpoint();
Endpoint add_org_team_member_endpoint();
Endpoint remove_org_team_member_endpoint();

}  // namespace kestrune::api::handlers

// The one ownership check of the local API: every route of the internal and MCP sets that names a
// project, directly or through a row of it, refuses a project the signed-in account may not touch
// (services/projects/project_access.hpp holds the rule) with 403 FORBIDDEN "Access denied to this
// project". It is a route layer on both whole sets, inside their token checks, so no handler runs
// it for itself and a route added later is covered without asking.
//
// What a request names, in the order checked:
// - its path parameters, each by the row kind `path_parameter_kind` gives it;
// - its query members by the row kind `member_kind` gives their name (version events name theirs
//   by the pair entity_type/entity_id), and once the body is read the members of its JSON objects
//   (nested ones too) by `body_member_kind`, and the strings of its arrays, which every record
//   also reads positionally, as ids of a row of any kind;
// - on the MCP set, the project the token scopes the request to, and the origin of a related call.
// A name that reaches no row passes, so that the route's own read answers 404; a body that is no
// JSON object passes to the route's own reader; without the main database open everything passes
// (no project can be reached, and the route answers that itself). The hook intake routes are left out: they record
// every agent of a known project, whoever is signed in.
//
// A refusal by the head comes before any body byte is read; the body is checked by the route's
// frame once it is read and its own record has accepted it (api/handler_frame.hpp `BodyCheck`),
// just before the operation. Failures of the lookups answer 500 INTERNAL_ERROR.
#pragma once

#include <optional>
#include <string_view>

#include "api/request.hpp"

namespace kestrune::api {

// The row kind a path parameter names: "project", or a kind of db::queries::project_id_of_entity.
// `pattern_through_param` is the route template of its set (without the set's prefix) up to and
// including the parameter, e.g. "/task/:id" for /task/:id/comments. An empty kind: the parameter
// names no row of a local project (an agent kind, a cloud id, a row inside the project the path
// already names). None: the table does not know the parameter.
std::optional<std::string_view> path_parameter_kind(bool mcp, std::string_view pattern_through_param);

// The row kind a query or body member names by its name; none for any other member.
std::optional<std::string_view> member_kind(std::string_view member);
// The row kind a top-level body member names on the route `pattern` (set-relative): a member the
// route names by a bare name ("id" of a drift report to acknowledge), else `member_kind`.
std::optional<std::string_view> body_member_kind(bool mcp, std::string_view pattern, std::string_view member);

// The internal set's routes that admit every project whoever owns it (the hook intake).
bool is_ownership_exempt(bool mcp, std::string_view pattern);

Outcome require_internal_project_owner(Request& request, const Next& next);
// Runs inside the project-token check: it reads the `ProjectScope` (and `RelatedCall`) it set.
Outcome require_mcp_project_owner(Request& request, const Next& next);

}  // namespace kestrune::api

// The project scope of the MCP route set: which project a request acts on, and the related-project
// calls an agent may make into a project its own project has linked.
//
// `require_project_token` guards every route under /api/v1/mcp. In order: the token header
// (absent, empty or not visible ASCII: 401 missing_project_token); the related-project header,
// read and kept; the main database lock "project_token::require_project_token" (poisoned: 500
// db_lock_poisoned); under that one hold the token lookup (no project or a failed lookup: 401
// invalid_project_token, whatever the related header held) and, for a related call, the header's
// own refusal, the session-bound routes, the allow-list, self and the directed link; the lock is
// released before any log record or the next layer. Refusals answer the flat token error body
// {"error":code} and carry no ApiErrorLog. Admitted requests carry `ProjectScope` (and, for a
// related call, `RelatedCall`). At most the first 6 characters of a token reach the log.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/handler_frame.hpp"
#include "api/request.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::api {

inline constexpr std::string_view kProjectTokenHeader = "X-Kestrune-Project-Token";
inline constexpr std::string_view kRelatedProjectHeader = "X-Kestrune-Related-Project";
inline constexpr std::string_view kProjectTokenTarget = "kestrune_lib::api::middleware::project_token";
inline constexpr std::string_view kRelatedScopeTarget = "kestrune_lib::api::middleware::related_scope";
inline constexpr std::size_t kRelatedProjectIdMaxBytes = 64;
inline constexpr std::size_t kLoggedTokenPrefixChars = 6;

// The project a request acts on: the token's project, or the related project of a related call.
struct ProjectScope {
    std::string project_id;
};

// Present only on an admitted related call: the project whose token authorised it.
struct RelatedCall {
    std::string origin_project_id;
    std::string debug_string() const;  // RelatedCall { origin_project_id: "a" }
};

struct RelatedRefusal {
    std::string_view code;  // static text
    int status;
    bool operator==(const RelatedRefusal&) const = default;
};

inline constexpr RelatedRefusal kMalformedRelatedProject{"malformed_related_project", 400};
inline constexpr RelatedRefusal kRelatedNoSessionBinding{"related_project_no_session_binding", 403};
inline constexpr RelatedRefusal kRelatedRouteNotAllowed{"related_project_route_not_allowed", 403};
inline constexpr RelatedRefusal kRelatedIsSelf{"related_project_is_self", 400};
inline constexpr RelatedRefusal kRelatedNotLinked{"related_project_not_linked", 403};
inline constexpr RelatedRefusal kRelatedLookupFailed{"related_project_lookup_failed", 500};

// None (no related call), the named project id, or the refusal of a repeated header or a value
// that is not 1-64 characters of ASCII letters, digits, '-' and '_'.
std::expected<std::optional<std::string>, RelatedRefusal> related_project_header(const net::HttpHeaders& headers);

// PUT /project/active-ticket, POST /work-intent, POST /receipts/…/justify.
bool is_session_bound_route(std::string_view method, std::string_view path);

// Pass (none) or the refusal for a related call to `method` `path` (below /api/v1/mcp, no query).
std::optional<RelatedRefusal> related_route_check(std::string_view method, std::string_view path);

// Pass (none) or the refusal: the target is the origin itself, the origin has not linked the
// target, or the lookup failed (logged at ERROR).
std::optional<RelatedRefusal> related_link_check(db::Connection& connection, const std::string& origin,
                                                 const std::string& target);

// Logs the refusal (WARN "mcp.related.refused") and gives its token error answer.
Response refuse_related_call(const RelatedRefusal& refusal, const std::string& origin, const Request& request);

// The project whose MCP token this is; none when no project has it or the lookup failed.
std::optional<std::string> project_for_token(db::Connection& connection, const std::string& token);

Outcome require_project_token(Request& request, const Next& next);

// Frame options whose head extraction refuses a request without `ProjectScope` with the
// framework's 500 "Missing request extension" (a route outside the project-token check).
FrameOptions with_project_scope(FrameOptions options = {});
// The scope of a request framed with `with_project_scope`.
const ProjectScope& project_scope(const Request& request);

}  // namespace kestrune::api

/*
 * Turns a project token, and optionally a related-project header, into the scope that later layers
 * read from the request's extensions. `require_project_token` parses both headers before taking
 * the lock, has `decide_under_lock` do its database reads in one hold, and then acts on the
 * returned `ScopeDecision`. A related call must also pass `related_route_check` on method and path
 * and `related_link_check` on the two project ids. The extensions have to be inserted before
 * `next` runs, since a handler framed with `with_project_scope` is refused without them and
 * `project_scope` reads them without a test.
 */
#include "api/project_scope.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "api/local_token.hpp"
#include "api/loopback_host.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "logging/log.hpp"

namespace kestrune::api {

namespace {

// Handed to `db_lock_guard` as the holder's name. It is a fixed string, so renaming functions here
// does not change it.
constexpr const char* kLockHolder = "project_token::require_project_token";

struct AllowedRoute {
    std::string_view method;
    std::string_view pattern;  // a ":" segment stands for any one non-empty segment
};

// Each row pairs one method with one pattern: GET and PUT of /task/7 pass, DELETE of it does not.
// The size is part of the type, so a new row needs a higher count; a count above the number of
// rows would add rows of empty views.
constexpr std::array<AllowedRoute, 21> kRelatedAllowList = {{
    {"GET", "/project"},
    {"GET", "/project/phases"},
    {"GET", "/project/hooks"},
    {"GET", "/project/decisions"},
    {"GET", "/project/settings"},
    {"GET", "/project/staleness"},
    {"GET", "/phase/:"},
    {"GET", "/phase/:/tasks"},
    {"GET", "/task/:"},
    {"PUT", "/task/:"},
    {"GET", "/task/:/comments"},
    {"POST", "/task/:/comments"},
    {"POST", "/task"},
    {"POST", "/decision"},
    {"POST", "/tasks/:/reports"},
    {"GET", "/architecture"},
    {"GET", "/enforcement/coverage"},
    {"GET", "/search"},
    {"GET", "/version/events"},
    {"GET", "/context-pointers"},
    {"GET", "/spec/node/:"},
}};

// Keeps empty pieces, so "/task/7" gives "", "task", "7" and an empty text gives one empty part.
// The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_at_slash(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto slash = text.find('/');
        // Without a further slash, `slash` is npos and substr takes the whole rest, which is the
        // last part.
        parts.push_back(text.substr(0, slash));
        if (slash == std::string_view::npos) return parts;
        text.remove_prefix(slash + 1);
    }
}

// Equal segment counts, so a trailing slash (an empty last segment) matches no pattern.
bool path_matches(std::string_view pattern, std::string_view path) {
    const auto want = split_at_slash(pattern);
    const auto have = split_at_slash(path);
    if (want.size() != have.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == ":") {
            // "/task/" splits into "", "task", "" and so has the length of "/task/:"; this test is
            // what keeps an empty id from matching.
            if (have[i].empty()) return false;
        } else if (want[i] != have[i]) {
            return false;
        }
    }
    return true;
}

// Spelled-out ASCII ranges depend neither on the locale nor on the sign of `char`, as
// `std::isalnum` would.
bool is_project_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// An empty path counts as "/", so the route check and the log records see the same text.
std::string route_of(const Request& request) { return request.path.empty() ? std::string("/") : request.path; }
// The route as records carry it: a path of any length arrives here before any route check.
std::string route_for_log(const Request& request) { return truncate_for_log(route_of(request)); }

// The token header as usable text: present, not empty, visible ASCII (tab allowed).
const std::string* presented_token(const Request& request) {
    const std::string* token = request.header(kProjectTokenHeader);
    if (token == nullptr || token->empty() || !is_visible_ascii_header(*token)) return nullptr;
    return token;
}

// What one hold of the lock decided.
struct ScopeDecision {
    // Also set when the request has no state or no database. With this false and `project_id`
    // empty, the token matched nothing. At most one of `refusal` and `related_id` is set, and both
    // imply a `project_id`.
    bool lock_poisoned = false;
    std::optional<std::string> project_id;   // the token's project
    std::optional<RelatedRefusal> refusal;   // for a related call
    std::optional<std::string> related_id;   // admitted related project
};

// `related` arrives already parsed and may hold an error, which stays unused until the token has
// matched. The result owns its strings, so it can be read after the lock is gone.
ScopeDecision decide_under_lock(Request& request, const std::string& token,
                                const std::expected<std::optional<std::string>, RelatedRefusal>& related) {
    ScopeDecision decision;
    if (!request.state || !request.state->db) {
        decision.lock_poisoned = true;
        return decision;
    }
    // `locked` keeps the hold until this function returns; the early returns below release it as
    // well.
    auto locked = db::db_lock_guard(*request.state->db, kLockHolder);
    // Tested before `locked.guard` is dereferenced.
    if (locked.poisoned) {
        decision.lock_poisoned = true;
        return decision;
    }
    db::Connection& connection = *locked.guard;
    decision.project_id = project_for_token(connection, token);
    // Returning here leaves `refusal` empty even if `related` holds an error, so the caller
    // answers 401 for the token and not 400 for the header.
    if (!decision.project_id) return decision;
    // A malformed header is turned into a refusal here because the origin project is now known,
    // and `refuse_related_call` needs it for its record.
    if (!related) {
        decision.refusal = related.error();
        return decision;
    }
    // The outer layer is the parse result, the inner one the header's presence: no header means a
    // plain call, decided by `project_id` alone.
    if (!*related) return decision;
    // The route check needs no query, so it comes before the link lookup. A call naming its own
    // project on an unlisted route is therefore refused for the route, not as a self call.
    if (auto refused = related_route_check(request.http.method, route_of(request))) {
        decision.refusal = refused;
        return decision;
    }
    if (auto refused = related_link_check(connection, *decision.project_id, **related)) {
        decision.refusal = refused;
        return decision;
    }
    decision.related_id = **related;
    return decision;
}

}  // namespace

// `{:?}` quotes and escapes the id, so a quote or line break in it cannot break the form.
std::string RelatedCall::debug_string() const {
    return fmt::format("RelatedCall {{ origin_project_id: {:?} }}", origin_project_id);
}

std::expected<std::optional<std::string>, RelatedRefusal> related_project_header(const net::HttpHeaders& headers) {
    const std::size_t count = headers.count(kRelatedProjectHeader);
    if (count == 0) return std::optional<std::string>();
    // A repeated header is refused even when both values are equal, so no choice between them is
    // ever made.
    if (count > 1) return std::unexpected(kMalformedRelatedProject);
    // The count is exactly one at this point, so `find` has a header to point at.
    const std::string& value = *headers.find(kRelatedProjectHeader);
    // A value of 64 bytes passes and one of 65 is refused before its characters are looked at.
    if (!is_visible_ascii_header(value) || value.empty() || value.size() > kRelatedProjectIdMaxBytes) {
        return std::unexpected(kMalformedRelatedProject);
    }
    for (char c : value) {
        if (!is_project_id_char(c)) return std::unexpected(kMalformedRelatedProject);
    }
    return std::optional<std::string>(value);
}

bool is_session_bound_route(std::string_view method, std::string_view path) {
    if (method == "PUT" && path == "/project/active-ticket") return true;
    if (method == "POST" && path == "/work-intent") return true;
    constexpr std::string_view kReceipts = "/receipts/";
    constexpr std::string_view kJustify = "/justify";
    // The text between prefix and suffix is not examined, so "/receipts/a/b/justify" counts as
    // well as "/receipts/a/justify".
    return method == "POST" && path.size() >= 10 && path.starts_with(kReceipts) && path.ends_with(kJustify);
}

std::optional<RelatedRefusal> related_route_check(std::string_view method, std::string_view path) {
    // Comes before the list because these routes are not on it: tested later, PUT
    // /project/active-ticket would answer with the general route refusal instead of its own code.
    if (is_session_bound_route(method, path)) return kRelatedNoSessionBinding;
    for (const auto& allowed : kRelatedAllowList) {
        if (allowed.method == method && path_matches(allowed.pattern, path)) return std::nullopt;
    }
    // What is not listed is refused, so a new route stays closed to related calls until it gets a
    // row.
    return kRelatedRouteNotAllowed;
}

std::optional<RelatedRefusal> related_link_check(db::Connection& connection, const std::string& origin,
                                                 const std::string& target) {
    // Compared before the lookup, so a self call costs no query and gets its own code.
    if (origin == target) return kRelatedIsSelf;
    // The link is directed and the argument order carries the direction; swapping the two would
    // ask whether the target has linked the origin.
    auto linked = db::queries::projects_linked(connection, origin, target);
    // A failed lookup refuses the call with 500 and is kept apart from the 403 for an absent link.
    if (!linked) {
        logging::error(kRelatedScopeTarget, "related-project link lookup failed",
                       {{"error", linked.error().to_string()}, {"origin", origin}, {"target", target}});
        return kRelatedLookupFailed;
    }
    if (!*linked) return kRelatedNotLinked;
    return std::nullopt;
}

Response refuse_related_call(const RelatedRefusal& refusal, const std::string& origin, const Request& request) {
    logging::warn(kProjectTokenTarget, "",
                  {{"event", "mcp.related.refused"},
                   {"origin_project_id", origin},
                   {"error", refusal.code},
                   {"route", route_for_log(request)}});
    return token_error_json_response(refusal.code, refusal.status);
}

std::optional<std::string> project_for_token(db::Connection& connection, const std::string& token) {
    // Empty tokens never reach here. A failed lookup matches no project.
    auto project = db::queries::project_for_token(connection, token);
    // A failed lookup ends as none here, while one that ran without a match hands on its own empty
    // optional below; callers cannot tell the two apart.
    if (!project) return std::nullopt;
    return std::move(*project);
}

Outcome require_project_token(Request& request, const Next& next) {
    const std::string* presented = presented_token(request);
    // Decided before the lock, so a request without a usable token does no database work.
    if (presented == nullptr) {
        logging::warn(kProjectTokenTarget, "missing X-Kestrune-Project-Token",
                      {{"event", "mcp.auth.missing_token"}, {"route", route_for_log(request)}});
        return token_error_json_response("missing_project_token", 401);
    }
    // Copied because `presented` points to text the request hands out, while the request itself is
    // passed on as mutable.
    const std::string token = *presented;
    const auto related = related_project_header(request.http.headers);

    const ScopeDecision decision = decide_under_lock(request, token, related);
    // Must come before the `project_id` test: a poisoned decision has no project either and would
    // otherwise be answered as a bad token with 401.
    if (decision.lock_poisoned) {
        logging::error(kProjectTokenTarget, "project-token middleware could not acquire db lock");
        return token_error_json_response("db_lock_poisoned", 500);
    }
    if (!decision.project_id) {
        logging::warn(kProjectTokenTarget, "token did not match any project",
                      {{"event", "mcp.auth.invalid_token"},
                       {"route", route_for_log(request)},
                       {"token_prefix", token.substr(0, kLoggedTokenPrefixChars)}});
        return token_error_json_response("invalid_project_token", 401);
    }
    // A refusal is set only after the token's project was found, so `*decision.project_id` holds a
    // value.
    if (decision.refusal) return refuse_related_call(*decision.refusal, *decision.project_id, request);
    if (decision.related_id) {
        logging::info(kProjectTokenTarget, "",
                      {{"event", "mcp.related.ok"},
                       {"origin_project_id", *decision.project_id},
                       {"project_id", *decision.related_id},
                       {"route", route_for_log(request)}});
        // The handler acts on the target, and the token's own project moves to `RelatedCall`. With
        // a token of project "a" and the header "b", the scope is "b" and the origin "a".
        request.extensions.insert(ProjectScope{*decision.related_id});
        request.extensions.insert(RelatedCall{*decision.project_id});
        return next(request);
    }
    logging::debug(kProjectTokenTarget, "",
                   {{"event", "mcp.auth.ok"}, {"project_id", *decision.project_id}, {"route", route_for_log(request)}});
    // No `RelatedCall` is inserted, and its absence marks a plain call for later layers.
    request.extensions.insert(ProjectScope{*decision.project_id});
    return next(request);
}

FrameOptions with_project_scope(FrameOptions options) {
    // Combines with the extraction already in `options` instead of overwriting it, so frame
    // options can be stacked.
    options.extract_head = chain_extract(std::move(options.extract_head), [](Request& request) -> std::optional<Response> {
        // On a route mounted outside the token check this gives a 500 answer where `project_scope`
        // would dereference null.
        if (request.extensions.get<ProjectScope>() != nullptr) return std::nullopt;
        return missing_extension_rejection("kestrune_lib::api::middleware::project_token::ProjectScope");
    });
    return options;
}

const ProjectScope& project_scope(const Request& request) { return *request.extensions.get<ProjectScope>(); }

}  // namespace kestrune::api

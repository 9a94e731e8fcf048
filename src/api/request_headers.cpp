/*
 * Reads the author, bearer token and account from headers, all through usable_header, so an
 * unusable value looks just like a missing one. The author takes two steps: actor_from_headers
 * parses what the header claims, then request_actor decides whether that claim stands. The parsed
 * result alone must not be recorded.
 */
#include "api/request_headers.hpp"

#include "api/loopback_host.hpp"
#include "api/project_scope.hpp"
#include "api/ui_capability.hpp"

namespace kestrune::api {

namespace {
constexpr std::string_view kBearerPrefix = "Bearer ";

const std::string* usable_header(const net::HttpHeaders& headers, std::string_view name) {
    const std::string* value = headers.find(name);
    if (value == nullptr || !is_visible_ascii_header(*value)) return nullptr;
    return value;
}

Actor actor_from_headers(const net::HttpHeaders& headers) {
    const std::string* value = usable_header(headers, kActorHeader);
    if (value == nullptr) return Actor{"agent", ""};
    const std::string_view text = *value;
    // Splits at the first colon only: "user:tab:2" gives kind "user" and detail "tab:2". Without a
    // colon the whole text is the kind and the detail is empty.
    const auto colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    const std::string_view detail = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    std::string actor = (kind == "system" || kind == "user") ? std::string(kind) : std::string("agent");
    return Actor{std::move(actor), std::string(detail)};
}

}  // namespace

Actor request_actor(const Request& request) {
    const bool mcp = request.extensions.get<ProjectScope>() != nullptr ||
                     (request.matched_route && request.matched_route->starts_with("/api/v1/mcp/"));
    Actor actor = actor_from_headers(request.http.headers);
    // Lowers the kind but keeps the detail: "user:tab" without the capability is recorded as
    // "agent" with detail "tab".
    if (mcp || (actor.actor != "agent" && !has_ui_capability(request))) actor.actor = "agent";
    return actor;
}

std::optional<std::string> bearer_from_headers(const net::HttpHeaders& headers) {
    const std::string* value = usable_header(headers, "authorization");
    if (value == nullptr || value->empty() || !value->starts_with(kBearerPrefix)) return std::nullopt;
    return value->substr(kBearerPrefix.size());
}

std::optional<std::string> account_from_headers(const net::HttpHeaders& headers) {
    const std::string* value = usable_header(headers, kAccountHeader);
    if (value == nullptr) return std::nullopt;
    return *value;
}

}  // namespace kestrune::api

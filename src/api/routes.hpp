// The whole loopback router of the local API, built once by the API server task.
//
// Top level: GET /api/v1/health (open to any local caller), the internal set at /api/v1/internal (local token on
// every route), the MCP set at /api/v1/mcp (project token on every route), and inside either
// token check the ownership check of the projects a request names and, innermost, the refusal of
// a Host naming another machine (the page at / refuses one too); every request, an
// unmatched one included, passes the CORS, trace and request-log layers, outermost first.
// The route tables are in api/routes/, one file per table returning its resource groups; this
// file merges them in the internal set's group order and puts the set-wide checks on them.
// The shell adds its own routes (/ipc/…, the page at /) to the returned router before serving:
// those carry no token check, since route checks only wrap routes registered before them. A
// streamed answer (server-sent events) is a Response whose `http.stream` is set. Serve with
// `net::HttpServer::start(http_handler(std::make_shared<const Router>(std::move(router))))`.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "api/router.hpp"

namespace kestrune::app {
struct AppState;
}

namespace kestrune::api {

inline constexpr std::size_t kHookEventBodyLimit = 24 * 1024;
inline constexpr std::string_view kHealthPath = "/api/v1/health";
inline constexpr std::string_view kInternalPrefix = "/api/v1/internal";
inline constexpr std::string_view kMcpPrefix = "/api/v1/mcp";

// The names of the route guards, as `Router::describe` lists them.
inline constexpr std::string_view kLocalTokenGuard = "local_token";
inline constexpr std::string_view kProjectTokenGuard = "project_token";
inline constexpr std::string_view kLoopbackHostGuard = "loopback_host";
inline constexpr std::string_view kForeignHostGuard = "foreign_host";
inline constexpr std::string_view kUiCapabilityGuard = "ui_capability";
inline constexpr std::string_view kProjectOwnerGuard = "project_owner";

Router build_router(std::shared_ptr<app::AppState> state);

// Serves `page` for unmatched paths outside "/api/" and "/ipc/"; unmatched paths under those two
// keep the empty 404, so an unknown API path never turns into a page.
void install_page_fallback(Router& router, Endpoint page);

// The pieces of `build_router`, for the route tables that join them and for tests.
// Puts the hook-event checks on the group's routes: the loopback-host check inside the 24 KiB body limit.
Router guard_hook_event_group(Router group);
// Puts the foreign-Host refusal (api/loopback_host.hpp) on the routes `group` holds so far: every
// route but the hook-event ones, which carry the stricter loopback-host check.
void guard_foreign_host(Router& group);
// Puts the UI-capability check on the routes `group` holds so far; routes registered on it
// afterwards stay without it (how a path gets the check on one method only).
void guard_ui_capability(Router& group);
// One route that only the page itself may use (a deletion, a sign-out: the developer's acts, while
// the local token alone is also in agents' hands), for merging among routes that stay open.
Router developer_only(Router& (Router::*method)(std::string_view, Endpoint), std::string_view path, Endpoint endpoint);
// Puts the ownership check (api/project_ownership.hpp) inside the local-token check on every route
// of the merged internal set.
Router guard_internal_set(Router merged);
// Puts the ownership check inside the project-token check on every route of the MCP set (POST
// /activity included), and leaves the characters a reader cannot see out of every answer.
Router guard_mcp_set(Router merged);
// Health route, the nested sets and the three outer layers.
Router assemble_top(Router internal_set, Router mcp_set, std::shared_ptr<app::AppState> state);

}  // namespace kestrune::api

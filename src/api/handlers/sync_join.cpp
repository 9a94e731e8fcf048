#include "api/handlers/sync_join.hpp"

#include <nlohmann/json.hpp>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/proxy_auth.hpp"
#include "api/handlers/zerk_eval.hpp"
#include "api/records/join_bodies.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "ipc/sync_engine_start.hpp"
#include "services/gateway/bearer.hpp"
#include "services/gateway/request_table.hpp"
#include "services/sharing/join_project.hpp"
#include "services/sharing/org_projects.hpp"

namespace kestrune::api::handlers {

namespace {

namespace gw = services::gateway;
namespace sharing = services::sharing;

constexpr const char* kSyncJoinTarget = "kestrune_lib::api::handlers::sync_share::sync_join";
constexpr Operation kJoinProject{kSyncJoinTarget, "join_project", sharing::kJoinLockLabel};
constexpr Operation kListOrgProjects{kSyncJoinTarget, "list_org_projects", sharing::kLocalCopiesLockLabel};
constexpr int kJoined = 201;
constexpr int kNotAStatus = 502;
constexpr std::string_view kOrgProjectsRoute = "{}/v1/orgs/{}/projects";

ApiResult<Response> join_project(Request& request) {
    if (auto bearer = bearer_from_request(request.http.headers); !bearer) return api_fail(std::move(bearer.error()));
    const auto& body = json_body<records::JoinProjectRequest>(request);
    app::AppState& state = *request.state;
    auto joined = into_api(sharing::join_org_project(
        state.registry.get(), state.db,
        sharing::JoinRequest{body.cloud_project_id, body.org_id, body.local_path, body.capability, body.op_project_id}));
    if (!joined) return api_fail(std::move(joined.error()));
    switch (joined->outcome) {
        case sharing::JoinOutcome::LocalCopyExists: return api_fail(ApiError::local_copy_exists());
        case sharing::JoinOutcome::AlreadyJoined: return api_fail(ApiError::conflict("already joined this project"));
        case sharing::JoinOutcome::Joined: break;
    }
    // The engine's own status tells how its start goes; the join is done either way.
    ipc::spawn_sync_engine_if_shared(state, body.cloud_project_id);
    nlohmann::ordered_json answer{{"cloud_project_id", body.cloud_project_id}};
    return Response::json(kJoined, answer.dump());
}

// One proxied GET through the bearer sequence, on the blocking pool (here without one). The
// session's stored token goes first; the caller's own is the fallback.
ApiResult<net::HttpClientResponse> proxied_get(app::AppState& state, const ProxyContext& context, std::string url) {
    auto run = [auth_db = state.auth_db, url = std::move(url), fallback = proxy_fallback_bearer(context)]() {
        const gw::BearerStore store = gw::auth_store_settings(auth_db);
        return gw::send_with_bearer_retry(
            store, fallback, [&](std::string_view token) { return gw::request_for_account_get(url, token); },
            gw::BearerLimits{std::chrono::steady_clock::now() + kProxyCallLimit, {}});
    };
    auto result = state.blocking_pool ? state.blocking_pool->spawn(std::move(run)).get() : run();
    if (!result) return api_fail(api_error_from_gateway(result.error()));
    return std::move(*result);
}

ApiResult<Response> list_org_projects(Request& request) {
    app::AppState& state = *request.state;
    auto context = proxy_context(state.registry.get(), request.http.headers);
    if (!context) return api_fail(std::move(context.error()));
    auto url = gw::gateway_url_of(kOrgProjectsRoute, context->gateway_url, {context->org_id});
    if (!url) return api_fail(ApiError::internal("worker request failed: " + url.error()));
    auto response = proxied_get(state, *context, std::move(*url));
    if (!response) return api_fail(std::move(response.error()));

    const int status = response->status >= 100 && response->status <= 999 ? response->status : kNotAStatus;
    auto answer = nlohmann::json::parse(response->body, nullptr, false);
    if (answer.is_discarded()) return error_body_response(status, "UPSTREAM_ERROR", "non-JSON response from gateway");
    if (status >= 200 && status <= 299 && sharing::lists_projects(answer)) {
        auto copies = into_api(sharing::read_local_project_ids_by_cloud_id(state.db));
        if (!copies) return api_fail(std::move(copies.error()));
        sharing::mark_local_copies(answer, *copies);
    }
    return Response::json(status, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

Endpoint join_project_endpoint() {
    return handle_response(kJoinProject, join_project, with_json_body<records::JoinProjectRequest>());
}

Endpoint list_org_projects_endpoint() { return handle_response(kListOrgProjects, list_org_projects); }

}  // namespace kestrune::api::handlers
